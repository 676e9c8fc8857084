// SPDX-License-Identifier: MIT
#include "cli/flag_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_options.h"

namespace brelvantis::cli {
namespace {

// Arguments after "download" that parse; the options and positional arguments they give.
struct ParsedCase {
  // Ends up as the test's name suffix through PrintTo, so it must be unique in the suite and hold
  // only letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  // Compared field by field, so an option the case does not set is expected to keep its default.
  DownloadOptions want;
  // GoogleTest finds this by argument-dependent lookup, and PrintToStringParamName builds the test
  // name from what it writes.
  friend void PrintTo(const ParsedCase& c, std::ostream* os) { *os << c.name; }
};

// Starts from default options and applies the change, so a case spells out only what differs from
// the defaults.
DownloadOptions with(auto&& change) {
  DownloadOptions options;
  change(options);
  return options;
}

class DownloadParseTest : public testing::TestWithParam<ParsedCase> {};

TEST_P(DownloadParseTest, Cases) {
  const ParsedCase& c = GetParam();
  std::expected<DownloadOptions, UsageExit> got = ParseDownloadArgs(c.args);
  // Stops here on failure, because reading the options below needs a value. The error text is
  // evaluated only when the assertion fails, which is when an error exists.
  ASSERT_TRUE(got) << got.error().err;
  // One comparison per field makes a failure name the wrong option. A field added to
  // DownloadOptions needs its own line here, or a wrong value in it goes unnoticed.
  EXPECT_EQ(got->email, c.want.email);
  EXPECT_EQ(got->password, c.want.password);
  EXPECT_EQ(got->bitrate, c.want.bitrate);
  EXPECT_EQ(got->language, c.want.language);
  EXPECT_EQ(got->out, c.want.out);
  EXPECT_EQ(got->mock, c.want.mock);
  EXPECT_EQ(got->threads, c.want.threads);
  EXPECT_EQ(got->quiet, c.want.quiet);
  EXPECT_EQ(got->retries, c.want.retries);
  EXPECT_EQ(got->args, c.want.args);
}

// Each case runs as its own test, named like
// DownloadParse/DownloadParseTest.Cases/last_value_counts. The cases share no state, so their
// order does not matter.
INSTANTIATE_TEST_SUITE_P(
    DownloadParse, DownloadParseTest,
    testing::Values(
        ParsedCase{"nothing_gives_defaults", {}, DownloadOptions{}},
        ParsedCase{"values_in_next_argument",
                   {"-email", "a@b.c", "-password", "pw", "-bitrate", "2000", "show", "3"},
                   with([](DownloadOptions& o) {
                     // A text or number option without an equals sign takes the argument after it.
                     // "show" follows a complete option and has no dash, so it is the first
                     // positional argument.
                     o.email = "a@b.c";
                     o.password = "pw";
                     o.bitrate = 2000;
                     o.args = {"show", "3"};
                   })},
        ParsedCase{"values_after_equals_with_two_dashes",
                   {"--language=dub", "--out=a=b", "--threads=4"},
                   with([](DownloadOptions& o) {
                     // One dash or two mean the same. The argument is split at its first equals
                     // sign only, so "--out=a=b" gives the name "out" and the value "a=b".
                     o.language = "dub";
                     o.out = "a=b";
                     o.threads = 4;
                   })},
        ParsedCase{"empty_value_after_equals", {"-language=", "x"}, with([](DownloadOptions& o) {
                     // Nothing after the equals sign is still a value, so "x" is not taken as the
                     // language and stays positional.
                     o.language = "";
                     o.args = {"x"};
                   })},
        ParsedCase{"bool_alone_does_not_take_next_argument",
                   {"-mock", "false", "y"},
                   with([](DownloadOptions& o) {
                     // A bool option takes a value only after an equals sign. "-mock" alone means
                     // true, and the "false" behind it becomes a positional argument.
                     o.mock = true;
                     o.args = {"false", "y"};
                   })},
        ParsedCase{"bool_takes_value_after_equals",
                   {"-mock=T", "-mock=0"},
                   with([](DownloadOptions& o) { o.mock = false; })},
        ParsedCase{"last_value_counts",
                   {"-threads", "2", "-threads=3", "-out", "a", "-out", "b"},
                   with([](DownloadOptions& o) {
                     // Both ways of writing a value set the same field, and a later one replaces
                     // an earlier one: threads goes from 2 to 3, out from "a" to "b".
                     o.threads = 3;
                     o.out = "b";
                   })},
        ParsedCase{"hexadecimal_and_octal",
                   {"-threads", "0x10", "-bitrate", "010"},
                   with([](DownloadOptions& o) {
                     // The prefix picks the base: 0x10 is 16, and a leading zero makes 010 octal,
                     // which is 8.
                     o.threads = 16;
                     o.bitrate = 8;
                   })},
        ParsedCase{"signed_values_at_the_32_bit_limits",
                   {"-threads=-2147483648", "-bitrate", "+2147483647"},
                   with([](DownloadOptions& o) {
                     // Written as a subtraction because 2147483648 does not fit a 32-bit int, so a
                     // plain -2147483648 would negate a literal of a wider type.
                     o.threads = -2147483647 - 1;
                     o.bitrate = 2147483647;
                   })},
        ParsedCase{"value_may_start_with_dash", {"-email", "--", "x"}, with([](DownloadOptions& o) {
                     // An option that needs a value takes the next argument unseen. Here "--" is
                     // the email and does not end the options.
                     o.email = "--";
                     o.args = {"x"};
                   })},
        // Options are read after the arguments too, as if written before them.
        ParsedCase{"options_after_the_arguments",
                   {"show", "6", "-threads", "4", "-language", "dub", "-mock", "-bitrate=750"},
                   with([](DownloadOptions& o) {
                     // The positional arguments keep their order while the options behind them are
                     // taken out, in both the separate and the equals form.
                     o.threads = 4;
                     o.language = "dub";
                     o.mock = true;
                     o.bitrate = 750;
                     o.args = {"show", "6"};
                   })},
        ParsedCase{"options_between_the_arguments",
                   {"show", "--quiet", "6", "--out=name"},
                   with([](DownloadOptions& o) {
                     // "6" stays positional because "--quiet" before it is a bool and takes no
                     // further argument.
                     o.quiet = true;
                     o.out = "name";
                     o.args = {"show", "6"};
                   })},
        ParsedCase{"value_after_the_arguments_may_start_with_dash",
                   {"show", "6", "-out", "-x"},
                   with([](DownloadOptions& o) {
                     // "-x" is taken as the value of "-out" before it could be looked at as an
                     // option, just as it would be in front of the arguments.
                     o.out = "-x";
                     o.args = {"show", "6"};
                   })},
        ParsedCase{"undefined_option_after_the_arguments_is_positional",
                   {"show", "-x", "6", "---threads", "-=4"},
                   with([](DownloadOptions& o) {
                     // Once a positional argument has been seen, dashed arguments that name no
                     // option are kept as they are. As the first argument, "-x" or "---x" is an
                     // error instead, as the failure cases below show.
                     o.args = {"show", "-x", "6", "---threads", "-=4"};
                   })},
        ParsedCase{"double_dash_ends_options_and_is_dropped",
                   {"-mock", "--", "-threads", "--"},
                   with([](DownloadOptions& o) {
                     // Only the first "--" is dropped. What follows is positional unread, so
                     // "-threads" sets nothing and the second "--" is kept.
                     o.mock = true;
                     o.args = {"-threads", "--"};
                   })},
        ParsedCase{"double_dash_after_the_arguments",
                   {"show", "-quiet", "--", "-threads", "4"},
                   with([](DownloadOptions& o) {
                     // "--" works the same way after "show": "-quiet" in front of it is read as an
                     // option, "-threads" and "4" behind it are not.
                     o.quiet = true;
                     o.args = {"show", "-threads", "4"};
                   })},
        ParsedCase{"lone_dash_is_positional", {"-", "-mock", "-"}, with([](DownloadOptions& o) {
                     // A single dash has no option name, so it counts as an argument and does not
                     // stop "-mock" from being read.
                     o.mock = true;
                     o.args = {"-", "-"};
                   })},
        ParsedCase{"empty_argument_is_positional", {"", "-mock"}, with([](DownloadOptions& o) {
                     // An empty string is kept as an argument and not skipped, and options behind
                     // it are still read.
                     o.mock = true;
                     o.args = {""};
                   })}),
    testing::PrintToStringParamName());

// Arguments after "download" that end the command: the message line before the usage (empty
// for a help request).
struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  // Has no line break at its end; the test adds one before the usage.
  const char* message;
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// Kept apart from DownloadParseTest because a fixture has one parameter type, and these cases
// expect a message where those expect options.
class DownloadParseFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(DownloadParseFailureTest, Cases) {
  const FailureCase& c = GetParam();
  std::expected<DownloadOptions, UsageExit> got = ParseDownloadArgs(c.args);
  // error() may only be called when there is no value, so the test must stop here if parsing
  // succeeded.
  ASSERT_FALSE(got);
  const std::string message = c.message;
  // Compares the whole output, so extra or missing text fails too. For "-x" it is the message, a
  // line break and the usage; for a help request it is the usage alone.
  EXPECT_EQ(got.error().err, (message.empty() ? "" : message + "\n") + downloadUsage());
  // Asking for help ends with the same status as a wrong option.
  EXPECT_EQ(got.error().status, 2);
}

// Messages about a known or undefined option show it with one dash, however it was typed:
// "--verbose=1" is reported as "-verbose". Syntax messages repeat the argument as given, such as
// "---x". Bad values are shown in quotes with escapes, so a quote and a line break inside them
// appear as \" and \n. 0x80000000 is 2147483648, one more than a 32-bit int holds, hence a range
// error and not a parse error. A known option after the arguments still fails on a bad or absent
// value, unlike an undefined one there.
INSTANTIATE_TEST_SUITE_P(
    DownloadParseFailure, DownloadParseFailureTest,
    testing::Values(
        FailureCase{"help_one_dash", {"-h"}, ""}, FailureCase{"help_word", {"-help", "x"}, ""},
        FailureCase{"help_two_dashes", {"--h"}, ""},
        FailureCase{"help_word_two_dashes", {"-mock", "--help"}, ""},
        FailureCase{"help_with_a_value", {"-help=no"}, ""},
        FailureCase{"undefined", {"-x", "show"}, "flag provided but not defined: -x"},
        FailureCase{"undefined_name_before_equals",
                    {"--verbose=1"},
                    "flag provided but not defined: -verbose"},
        FailureCase{"names_are_case_sensitive", {"-Mock"}, "flag provided but not defined: -Mock"},
        FailureCase{"int_without_value", {"-threads"}, "flag needs an argument: -threads"},
        FailureCase{"text_without_value", {"-mock", "-email"}, "flag needs an argument: -email"},
        FailureCase{"bool_not_a_boolean",
                    {"-mock=maybe", "x", "y"},
                    "invalid boolean value \"maybe\" for -mock: parse error"},
        FailureCase{
            "bool_empty_value", {"-mock="}, "invalid boolean value \"\" for -mock: parse error"},
        FailureCase{"bool_yes_is_not_accepted",
                    {"-mock=yes"},
                    "invalid boolean value \"yes\" for -mock: parse error"},
        FailureCase{"int_not_a_number",
                    {"-bitrate", "high", "x", "y"},
                    "invalid value \"high\" for flag -bitrate: parse error"},
        FailureCase{"int_decimal_point",
                    {"-threads=1.5"},
                    "invalid value \"1.5\" for flag -threads: parse error"},
        FailureCase{
            "int_empty", {"-threads="}, "invalid value \"\" for flag -threads: parse error"},
        FailureCase{"int_bad_octal_digit",
                    {"-threads", "08"},
                    "invalid value \"08\" for flag -threads: parse error"},
        FailureCase{"int_above_32_bits",
                    {"-threads", "2147483648"},
                    "invalid value \"2147483648\" for flag -threads: value out of range"},
        FailureCase{"int_below_32_bits",
                    {"-bitrate=-2147483649"},
                    "invalid value \"-2147483649\" for flag -bitrate: value out of range"},
        FailureCase{"int_hex_above_32_bits",
                    {"-threads", "0x80000000"},
                    "invalid value \"0x80000000\" for flag -threads: value out of range"},
        FailureCase{"value_quoted_with_escapes",
                    {"-threads", "a\"\n"},
                    "invalid value \"a\\\"\\n\" for flag -threads: parse error"},
        FailureCase{"three_dashes", {"---x"}, "bad flag syntax: ---x"},
        FailureCase{"equals_first", {"-=x"}, "bad flag syntax: -=x"},
        FailureCase{"two_dashes_then_equals", {"--=x"}, "bad flag syntax: --=x"},
        FailureCase{"first_failure_wins", {"-x", "-threads"}, "flag provided but not defined: -x"},
        // After the arguments, an option is read with the same messages as before them.
        FailureCase{"help_after_the_arguments", {"show", "1", "-h"}, ""},
        FailureCase{"help_word_two_dashes_after_the_arguments", {"show", "--help"}, ""},
        FailureCase{"bad_value_after_the_arguments",
                    {"show", "1", "-threads", "x"},
                    "invalid value \"x\" for flag -threads: parse error"},
        FailureCase{"no_value_after_the_arguments",
                    {"show", "1", "-threads"},
                    "flag needs an argument: -threads"},
        // The usage lists the defaults, not the values read before the failure.
        FailureCase{"usage_after_values_lists_the_defaults",
                    {"-threads", "4", "-language=dub", "-mock", "-x"},
                    "flag provided but not defined: -x"}),
    testing::PrintToStringParamName());

// The wording matches the download command's, but the usage behind it must be the one of the list
// command.
TEST(ListParse, UndefinedOptionShowsMessageThenListUsage) {
  std::expected<std::vector<std::string>, UsageExit> got =
      ParseListArgs(std::vector<std::string>{"-x", "show"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().err, "flag provided but not defined: -x\n" + listUsage());
  EXPECT_EQ(got.error().status, 2);
}

// The list command follows the download rule: after the first positional argument, an undefined
// option is passed on and is no error.
TEST(ListParse, UndefinedOptionsAfterTheShowArePositional) {
  std::expected<std::vector<std::string>, UsageExit> got =
      ParseListArgs(std::vector<std::string>{"myshow", "-x"});
  ASSERT_TRUE(got);
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the comma
  // inside the braces.
  EXPECT_EQ(*got, (std::vector<std::string>{"myshow", "-x"}));
}

// Help is the exception to that rule: it is recognised after the show too, and prints the usage
// without a message line.
TEST(ListParse, HelpAfterTheShowShowsTheListUsage) {
  std::expected<std::vector<std::string>, UsageExit> got =
      ParseListArgs(std::vector<std::string>{"myshow", "--help"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().err, listUsage());
  EXPECT_EQ(got.error().status, 2);
}

struct IntCase {
  const char* name;
  const char* text;
  // Holds either the number or the exact error text, so one table covers success and failure.
  std::expected<int32_t, std::string> want;
  friend void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }
};

class ParseInt32OptionTest : public testing::TestWithParam<IntCase> {};

TEST_P(ParseInt32OptionTest, Cases) {
  const IntCase& c = GetParam();
  // Two expected objects are equal when both hold equal values or both hold equal errors, so a
  // number can never match a failure.
  EXPECT_EQ(ParseInt32Option(c.text), c.want) << "text " << c.text;
}

// For text that is no number or boolean at all. Being std::unexpected, it converts to a failed
// IntCase result and also compares with the result of ParseBoolOption.
const std::unexpected<std::string> kSyntax("parse error");
// For well-formed numbers that do not fit into 32 bits.
const std::unexpected<std::string> kRange("value out of range");

// The range is checked with the sign applied: -0x80000000 is the minimum and passes, while
// 2147483648 without a sign is out of range. Octal 0777 is 7*64 + 7*8 + 7 = 511. Digits must still
// be checked after the number has grown too large, because "99999999999999999999z" has to give the
// parse error and not the range error. Nothing is trimmed, so a blank on either side is a parse
// error.
INSTANTIATE_TEST_SUITE_P(
    ParseInt32Option, ParseInt32OptionTest,
    testing::Values(
        IntCase{"zero", "0", 0}, IntCase{"zeros", "000", 0}, IntCase{"minus_zero", "-0", 0},
        IntCase{"decimal", "1500", 1500}, IntCase{"plus", "+7", 7},
        IntCase{"hex_lower", "0xff", 255}, IntCase{"hex_upper_prefix_and_digits", "0XFF", 255},
        IntCase{"negative_hex", "-0x10", -16}, IntCase{"octal", "0777", 511},
        IntCase{"max", "2147483647", 2147483647}, IntCase{"min", "-2147483648", -2147483647 - 1},
        IntCase{"min_in_hex", "-0x80000000", -2147483647 - 1},
        IntCase{"max_plus_one", "2147483648", kRange},
        IntCase{"min_minus_one", "-2147483649", kRange},
        IntCase{"many_digits", "99999999999999999999999999", kRange},
        IntCase{"octal_too_large", "0777777777777", kRange},
        IntCase{"bad_digit_wins_over_range", "99999999999999999999z", kSyntax},
        IntCase{"empty", "", kSyntax}, IntCase{"sign_alone", "-", kSyntax},
        IntCase{"two_signs", "--1", kSyntax}, IntCase{"hex_prefix_alone", "0x", kSyntax},
        IntCase{"hex_digit_in_decimal", "1f", kSyntax}, IntCase{"nine_in_octal", "09", kSyntax},
        IntCase{"binary_prefix", "0b1", kSyntax}, IntCase{"underscore", "1_000", kSyntax},
        IntCase{"leading_space", " 1", kSyntax}, IntCase{"trailing_space", "1 ", kSyntax}),
    testing::PrintToStringParamName());

// Matching is by exact spelling, not by ignoring case: "TRUE", "true" and "True" pass, "tRUE" does
// not.
TEST(ParseBoolOption, AcceptsExactlyTheTwelveSpellings) {
  for (const char* text : {"1", "t", "T", "TRUE", "true", "True"}) {
    EXPECT_EQ(ParseBoolOption(text), true) << text;
  }
  for (const char* text : {"0", "f", "F", "FALSE", "false", "False"}) {
    EXPECT_EQ(ParseBoolOption(text), false) << text;
  }
  // Common words such as "yes" and "on", the empty text and a leading blank are errors and do not
  // fall back to false.
  for (const char* text : {"", "yes", "no", "tRUE", "fAlse", "2", " true", "on"}) {
    EXPECT_EQ(ParseBoolOption(text), kSyntax) << text;
  }
}

}  // namespace
}  // namespace brelvantis::cli
