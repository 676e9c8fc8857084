// SPDX-License-Identifier: MIT
#include "cli/flag_set.h"

#include <optional>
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

void FlagSet::bind(std::string name, Field field, Value defaultValue, std::string usage,
                   std::optional<int32_t> least) {
  options_.insert_or_assign(std::move(name),
                            Option{field, std::move(defaultValue), std::move(usage), least});
}

void FlagSet::StringVar(std::string& field, std::string name, std::string usage) {
  bind(std::move(name), &field, field, std::move(usage));
}

void FlagSet::IntVar(int32_t& field, std::string name, std::string usage) {
  bind(std::move(name), &field, field, std::move(usage));
}

void FlagSet::IntVar(int32_t& field, std::string name, std::string usage, int32_t least) {
  bind(std::move(name), &field, field, std::move(usage), least);
}

void FlagSet::BoolVar(bool& field, std::string name, std::string usage) {
  bind(std::move(name), &field, field, std::move(usage));
}

UsageExit FlagSet::Refuse(const std::string& message) const {
  return UsageExit{message + "\n" + Usage(), 2};
}

std::expected<void, UsageExit> FlagSet::Parse(std::span<const std::string> args) {
  args_.clear();
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    if (arg == "--") {  // ends the options wherever it stands, and is dropped
      args_.insert(args_.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
      break;
    }
    // Once a positional argument has come, only what names an option of this set is one: an
    // undefined "-x" there stays positional, as it always was.
    const bool option = arg.size() >= 2 && arg[0] == '-' && (args_.empty() || names(arg));
    if (!option) {
      args_.push_back(arg);
      continue;
    }
    if (std::expected<void, UsageExit> read = readOption(arg, args, next); !read) return read;
  }
  return {};
}

bool FlagSet::names(const std::string& arg) const {
  std::string_view name(arg);
  name.remove_prefix(name.starts_with("--") ? 2 : 1);
  name = name.substr(0, name.find('='));
  return options_.contains(name) || name == "h" || name == "help";
}

std::expected<void, UsageExit> FlagSet::readOption(const std::string& arg,
                                                   std::span<const std::string> args,
                                                   size_t& next) {
  std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
  if (name.empty() || name[0] == '-' || name[0] == '=') {
    return std::unexpected(Refuse("bad flag syntax: " + arg));
  }
  std::optional<std::string> value;
  if (const size_t eq = name.find('='); eq != std::string::npos) {
    value = name.substr(eq + 1);
    name.resize(eq);
  }

  const auto found = options_.find(name);
  if (found == options_.end()) {
    if (name == "help" || name == "h") return std::unexpected(UsageExit{Usage(), 2});
    return std::unexpected(Refuse("flag provided but not defined: -" + name));
  }
  const Option& option = found->second;
  if (bool* const* flag = std::get_if<bool*>(&option.field); flag && !value) {
    // A boolean never takes the next argument: "-mock show" leaves "show" positional.
    **flag = true;
    return {};
  }
  if (!value) {
    if (next == args.size()) return std::unexpected(Refuse("flag needs an argument: -" + name));
    value = args[next++];  // taken as the value even when it starts with "-"
  }
  return store(name, option, *value);
}

std::expected<void, UsageExit> FlagSet::store(const std::string& name, const Option& option,
                                              const std::string& value) const {
  if (std::string* const* text = std::get_if<std::string*>(&option.field)) {
    **text = value;
  } else if (int32_t* const* number = std::get_if<int32_t*>(&option.field)) {
    std::expected<int32_t, std::string> parsed = ParseInt32Option(value);
    if (parsed && option.least && *parsed < *option.least) {
      parsed = std::unexpected("must be at least " + std::to_string(*option.least));
    }
    if (!parsed) {
      return std::unexpected(
          Refuse("invalid value " + Quote(value) + " for flag -" + name + ": " + parsed.error()));
    }
    **number = *parsed;
  } else if (bool* const* flag = std::get_if<bool*>(&option.field)) {
    const std::expected<bool, std::string> parsed = ParseBoolOption(value);
    if (!parsed) {
      return std::unexpected(Refuse("invalid boolean value " + Quote(value) + " for -" + name +
                                    ": " + parsed.error()));
    }
    **flag = *parsed;
  }
  return {};
}

std::string FlagSet::Usage() const { return usageHead_ + OptionListing(); }

std::string FlagSet::OptionListing() const {
  std::string out;
  for (const auto& [name, opt] : options_) {
    auto [valueName, text] = splitUsage(opt.usage);
    std::string suffix;
    if (const auto* s = std::get_if<std::string>(&opt.defaultValue)) {
      if (valueName.empty()) valueName = "string";
      if (!s->empty()) suffix = " (default " + Quote(*s) + ")";
    } else if (const auto* i = std::get_if<int32_t>(&opt.defaultValue)) {
      if (valueName.empty()) valueName = "int";
      if (*i != 0) suffix = " (default " + std::to_string(*i) + ")";
    } else if (const auto* b = std::get_if<bool>(&opt.defaultValue); b && *b) {
      suffix = " (default true)";
    }
    out += "  -" + name;
    if (!valueName.empty()) out += " " + valueName;
    out += "\n    \t" + text + suffix + "\n";
  }
  return out;
}

}  // namespace brelvantis::cli
