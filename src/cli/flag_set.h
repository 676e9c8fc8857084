// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace brelvantis::cli {

// How a command's parse ends when it does not go on to run the command: the text for standard
// error (a message line, if any, then the command's usage) and the exit status.
struct UsageExit {
  std::string err;
  int status = 2;
};

// A named set of command-line options with text, 32-bit integer and boolean values, each bound
// to the field it sets where it is declared (as Go's flag.StringVar and flag.IntVar are).
//
// An option is "-name" or "--name", with its value after "=" or in the next argument (whatever
// it looks like); a boolean takes a value only after "=". "-h"/"-help" (one or two dashes) asks
// for the usage. Before the first positional argument ("-" alone, or anything not starting with
// "-") every argument starting with "-" is read as an option, so an undefined one fails; after
// it, options are read where they stand and any other argument is positional, an undefined
// "-x" included. "--" is dropped wherever it stands, and everything after it is positional.
//
// The set points at the fields it is given: they must outlive its Parse.
class FlagSet {
 public:
  // usageHead is printed before the option listing whenever the usage is shown.
  FlagSet(std::string name, std::string usageHead);

  // Binds the option -name to field: the value field holds now is the default the listing
  // shows, and Parse stores each value the arguments give. The first back-quoted word of usage
  // names the value in the listing ("`file` save location" lists as "-out file"). A name bound
  // again is bound to the later field.
  void StringVar(std::string& field, std::string name, std::string usage);
  void IntVar(int32_t& field, std::string name, std::string usage);
  // The same with a floor: a value below least fails like a malformed one, "must be at least
  // <least>".
  void IntVar(int32_t& field, std::string name, std::string usage, int32_t least);
  void BoolVar(bool& field, std::string name, std::string usage);

  // Reads args (those after the command word) into the bound fields and Args(). On a failure
  // or a help request nothing is printed and the text and status to end with are returned;
  // the fields then hold what was read before it. Values given more than once keep the last.
  std::expected<void, UsageExit> Parse(std::span<const std::string> args);

  const std::string& Name() const { return name_; }

  // The positional arguments left after the options.
  const std::vector<std::string>& Args() const { return args_; }

  // The usage head followed by the option listing.
  std::string Usage() const;
  // Two lines per option, sorted by name: "  -name valuename", then four spaces, a tab, the
  // usage text and " (default ...)" unless the default is empty, 0 or false.
  std::string OptionListing() const;

 private:
  using Field = std::variant<std::string*, int32_t*, bool*>;
  using Value = std::variant<std::string, int32_t, bool>;
  struct Option {
    Field field;
    Value defaultValue;
    std::string usage;
    std::optional<int32_t> least;  // an integer's floor
  };

  void bind(std::string name, Field field, Value defaultValue, std::string usage,
            std::optional<int32_t> least = std::nullopt);
  // Whether arg, which starts with "-", names an option of this set or asks for the usage.
  bool names(const std::string& arg) const;
  // Reads the option arg; one that takes the next argument as its value advances next past it.
  std::expected<void, UsageExit> readOption(const std::string& arg,
                                            std::span<const std::string> args, size_t& next);
  // Stores the value given for the option name.
  std::expected<void, UsageExit> store(const std::string& name, const Option& option,
                                       const std::string& value) const;
  UsageExit Refuse(const std::string& message) const;

  std::string name_;
  std::string usageHead_;
  std::map<std::string, Option, std::less<>> options_;  // sorted: the listing's order
  std::vector<std::string> args_;
};

// Reads a 32-bit signed integer the way options take one: an optional sign, then decimal
// digits, "0x"/"0X" and hexadecimal digits, or "0" and octal digits. The error is
// "parse error" for a malformed text and "value out of range" for one past 32 bits.
std::expected<int32_t, std::string> ParseInt32Option(std::string_view text);

// Reads a boolean the way options take one: 1 t T TRUE true True, 0 f F FALSE false False.
// The error is "parse error".
std::expected<bool, std::string> ParseBoolOption(std::string_view text);

}  // namespace brelvantis::cli
