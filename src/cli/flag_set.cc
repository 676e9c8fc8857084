// SPDX-License-Identifier: MIT
#include "cli/flag_set.h"

#include <cstdlib>
#include <utility>

#include "core/decimal.h"
#include "core/quote.h"

namespace brelvantis::cli {
namespace {

// Reads command-line options into typed slots and renders the usage text from the same table.
// Options have to be defined before Parse runs, and the type of the default given there settles
// how Parse reads a value and how OptionListing shows it. Parse overwrites the current value and
// leaves the default alone, so the usage shows the same defaults after a partial parse. A refused
// argument comes back as a UsageExit holding the message and that usage; after a success the
// getters read the values by name.
constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

// The value name shown in the listing and the usage text without its first pair of
// back-quotes: "`file` save location" lists as "-out file" / "file save location".
std::pair<std::string, std::string> splitUsage(const std::string& usage) {
  const size_t open = usage.find('`');
  if (open != std::string::npos) {
    const size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {std::move(name), std::move(text)};
    }
  }
  // Without a complete pair the text stays as written, a lone back-quote included, and the empty
  // name leaves OptionListing to choose one by type.
  return {"", usage};
}

}  // namespace

// Cuts off the sign, lets the prefix pick the base, then puts a minus back before the digits so
// the range is judged on the signed value: -2147483648 fits although 2147483648 does not.
std::expected<int32_t, std::string> ParseInt32Option(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  // "-0x10" reaches this test as "0x10" and ends as "-10" in base 16, which is -16.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    // The size test above keeps a plain "0" decimal, as dropping its only digit would leave
    // nothing to parse; "010" becomes "10" in base 8, which is 8.
    base = 8;
    text.remove_prefix(1);
  }
  // The sign stands before the prefix only: "0x-5" and "-+5" are malformed.
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::unexpected(kParseError);
  // Appended rather than "-" + std::string(text), which g++ 12 at -O3 takes for an
  // overlapping copy (a false -Wrestrict).
  std::string digits = negative ? "-" : "";
  digits.append(text);
  const std::expected<int32_t, NumberError> value = ParseInteger<int32_t>(digits, base);
  if (value) return *value;
  return std::unexpected(value.error() == NumberError::kRange ? kRangeError : kParseError);
}

std::expected<bool, std::string> ParseBoolOption(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" ||
      text == "True") {
    return true;
  }
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" ||
      text == "False") {
    return false;
  }
  return std::unexpected(kParseError);
}

FlagSet::FlagSet(std::string name, std::string usageHead)
    : name_(std::move(name)), usageHead_(std::move(usageHead)) {}

void FlagSet::String(std::string name, std::string defaultValue, std::string usage) {
  // The default is stored twice, once for Parse to overwrite and once for the listing. Defining a
  // name again replaces the earlier option.
  options_[std::move(name)] = Option{defaultValue, defaultValue, std::move(usage)};
}

void FlagSet::Int(std::string name, int32_t defaultValue, std::string usage) {
  options_[std::move(name)] = Option{defaultValue, defaultValue, std::move(usage)};
}

void FlagSet::Bool(std::string name, bool defaultValue, std::string usage) {
  options_[std::move(name)] = Option{defaultValue, defaultValue, std::move(usage)};
}

UsageExit FlagSet::Refuse(const std::string& message) const {
  return UsageExit{message + "\n" + Usage(), 2};
}

// Stops at the first bad argument. args_ is then unchanged, but options read before that point
// keep their new values.
std::expected<void, UsageExit> FlagSet::Parse(std::span<const std::string> args) {
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next];
    // The size test also keeps arg[1] in range for the dash check below.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++next;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return std::unexpected(Refuse("bad flag syntax: " + arg));
    }
    // From here next is the place of a possible separate value, no longer of the option itself.
    ++next;

    bool hasValue = false;
    std::string value;
    // Only the first "=" splits: "-out=a=b" gives "out" and "a=b". hasValue tells "-out=", an
    // explicit empty value, from "-out", which takes the next argument.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name.resize(eq);
    }

    const auto found = options_.find(name);
    if (found == options_.end()) {
      // Reached only when the lookup fails, so a command can define its own "h" or "help".
      if (name == "help" || name == "h") return std::unexpected(UsageExit{Usage(), 2});
      return std::unexpected(Refuse("flag provided but not defined: -" + name));
    }
    // A reference into the map, so the assignments below change the stored option. Each one keeps
    // the type the variant already holds, which the getters depend on.
    Value& target = found->second.value;

    if (std::holds_alternative<bool>(target)) {
      // A boolean never takes the next argument: "-mock show" leaves "show" positional.
      if (!hasValue) {
        target = true;
        continue;
      }
      const std::expected<bool, std::string> parsed = ParseBoolOption(value);
      if (!parsed) {
        return std::unexpected(Refuse("invalid boolean value " + Quote(value) + " for -" + name +
                                      ": " + parsed.error()));
      }
      target = *parsed;
      continue;
    }

    if (!hasValue) {
      if (next == args.size()) return std::unexpected(Refuse("flag needs an argument: -" + name));
      value = args[next++];  // taken as the value even when it starts with "-"
    }
    if (std::holds_alternative<int32_t>(target)) {
      const std::expected<int32_t, std::string> parsed = ParseInt32Option(value);
      if (!parsed) {
        return std::unexpected(
            Refuse("invalid value " + Quote(value) + " for flag -" + name + ": " + parsed.error()));
      }
      target = *parsed;
    } else {
      target = value;
    }
  }
  // Also replaces what an earlier Parse left; empty when the options used up every argument.
  args_.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
  return {};
}

const FlagSet::Option& FlagSet::Find(std::string_view name) const {
  const auto found = options_.find(name);
  if (found == options_.end()) std::abort();  // a typo in our own code, not user input
  return found->second;
}

// The reference points into options_, so a later Parse can change the text behind it. Asking for
// another type throws std::bad_variant_access.
const std::string& FlagSet::GetString(std::string_view name) const {
  return std::get<std::string>(Find(name).value);
}

int32_t FlagSet::GetInt(std::string_view name) const { return std::get<int32_t>(Find(name).value); }

bool FlagSet::GetBool(std::string_view name) const { return std::get<bool>(Find(name).value); }

std::string FlagSet::Usage() const { return usageHead_ + OptionListing(); }

std::string FlagSet::OptionListing() const {
  std::string out;
  // An integer "n" with default 4 and usage "`count` of parts" lists as "-n count" over "count of
  // parts (default 4)".
  for (const auto& [name, opt] : options_) {
    auto [valueName, text] = splitUsage(opt.usage);
    std::string suffix;
    if (const auto* s = std::get_if<std::string>(&opt.defaultValue)) {
      if (valueName.empty()) valueName = "string";
      if (!s->empty()) suffix = " (default " + Quote(*s) + ")";
    } else if (const auto* i = std::get_if<int32_t>(&opt.defaultValue)) {
      if (valueName.empty()) valueName = "int";
      if (*i != 0) suffix = " (default " + std::to_string(*i) + ")";
    } else if (std::get<bool>(opt.defaultValue)) {
      suffix = " (default true)";
    }
    out += "  -" + name;
    // A boolean without a back-quoted name still has none here, so it lists as the bare option.
    if (!valueName.empty()) out += " " + valueName;
    out += "\n    \t" + text + suffix + "\n";
  }
  return out;
}

}  // namespace brelvantis::cli
