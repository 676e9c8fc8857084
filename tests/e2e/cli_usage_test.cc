// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_binary.h"

namespace brelvantis::testing {
namespace {

// Runs the program with command lines that end before any command work and compares exit status,
// standard output and standard error, byte for byte, with what is expected. Each row of the table
// at the end becomes one UsageCase, and the single test body passes its args to RunBrelvantis and
// checks the result against the other fields. The usage texts are shared by the rows, so a change
// in the program's wording is followed in one place; rows for a rejected option put their error
// line in front of the text.
const std::string kTopUsage =
    "Usage: brelvantis <command> [<args>]\n"
    "\n"
    "Available commands are: \n"
    "  list      Lists all episodes in the given series\n"
    "  download  Downloads an episode from the given series\n";

// Closes with two empty lines where kDownloadUsage goes on to its options; both count in the
// comparison.
const std::string kListUsage =
    "Usage: brelvantis list <show>\n"
    "    OR brelvantis list <show-url>\n"
    "\n"
    "Lists all episodes in the given show\n"
    "\n"
    "\n";

// Adjacent literals join without a line feed, so the descriptions of -retries and -season are one
// output line each although they are split here. The tab before each description is part of the
// expected text.
const std::string kDownloadUsage =
    "Usage: brelvantis download [options] <show> <episode>\n"
    "    OR brelvantis download [options] <show> <episode-num>\n"
    "    OR brelvantis download [options] <show-id> <episode-num>\n"
    "    OR brelvantis download [options] <episode-url>\n"
    "\n"
    "Downloads an episode from the given show\n"
    "\n"
    "Options:\n"
    "  -bitrate Kbps\n"
    "    \twill take the closest Kbps bitrate if the given is not available, 0 = best\n"
    "  -email string\n"
    "    \tyour brelvantis account email address\n"
    "  -language sub or dub\n"
    "    \teither sub or dub (default \"sub\")\n"
    "  -mock\n"
    "    \tdo everything normally but don't download the video\n"
    "  -out file\n"
    "    \tfile save location\n"
    "  -password string\n"
    "    \tyour brelvantis account password\n"
    "  -quiet\n"
    "    \tdon't draw the progress line, for logs and scripts\n"
    "  -retries int\n"
    "    \tnumber of times to retry a request that fails transiently (a dropped connection, a "
    "stall, a busy server)\n"
    "  -season N\n"
    "    \tdownload every episode of season N of the show, one after another, or of every season "
    "with all\n"
    "  -threads int\n"
    "    \tnumber of threads for multithreaded download (default 1)\n";

// A command line that ends before any command work, and all it prints.
struct UsageCase {
  // Ends up in the test's name, so it must be unique in the table and hold only letters, digits
  // and underscores.
  const char* name;
  std::vector<std::string> args;
  // 0 when the top usage is printed, 2 for every other row.
  int status;
  // Takes the top usage and the complaint about an unknown command; an empty string demands that
  // nothing is printed.
  std::string out;
  // Takes a command's own usage, after the error line if there is one.
  std::string err;
  // PrintToStringParamName builds the test name from this output, so it must print the bare name
  // and nothing more.
  friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class CliUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsageTest, PrintsExactlyAndExits) {
  const UsageCase& c = GetParam();
  const ProcessResult run = RunBrelvantis(c.args);
  // Stops here on a time-out, because the status and output of an unfinished run would only add
  // misleading failures.
  ASSERT_FALSE(run.timedOut);
  // These are EXPECTs so that one run reports a wrong status together with wrong text on either
  // stream.
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
}

// "-h" asks for the top help only when it stands alone: followed by "my-show" it is rejected as a
// command name, while after "list my-show" it still brings up that command's usage. The value
// 4294967297 is 2^32 + 1, which would become 1 if cut to 32 bits, so that row shows it is refused
// rather than wrapped. The escapes row passes a quote and a line feed and expects both escaped,
// which keeps the message on one line.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliUsageTest,
    ::testing::Values(
        UsageCase{"no_arguments", {}, 0, kTopUsage, ""},
        UsageCase{"help_two_dashes", {"--help"}, 0, kTopUsage, ""},
        UsageCase{"help_one_dash", {"-h"}, 0, kTopUsage, ""},
        UsageCase{"help_word", {"help"}, 0, kTopUsage, ""},
        UsageCase{
            "help_before_an_argument", {"-h", "my-show"}, 2, "\"-h\" is not valid command.\n", ""},
        UsageCase{"list_help_after_the_show", {"list", "my-show", "-h"}, 2, "", kListUsage},
        UsageCase{"download_help_after_the_arguments",
                  {"download", "demo-show", "1", "--help"},
                  2,
                  "",
                  kDownloadUsage},
        UsageCase{"capitalised_command", {"List"}, 2, "\"List\" is not valid command.\n", ""},
        UsageCase{"upper_case_command", {"LIST"}, 2, "\"LIST\" is not valid command.\n", ""},
        UsageCase{
            "command_with_escapes", {"a\"b\n"}, 2, "\"a\\\"b\\n\" is not valid command.\n", ""},
        UsageCase{"list_without_show", {"list"}, 2, "", kListUsage},
        UsageCase{"list_undefined_option",
                  {"list", "-x", "show"},
                  2,
                  "",
                  "flag provided but not defined: -x\n" + kListUsage},
        UsageCase{"list_help", {"list", "-h"}, 2, "", kListUsage},
        UsageCase{"download_help", {"download", "-h"}, 2, "", kDownloadUsage},
        UsageCase{"download_help_two_dashes", {"download", "--help"}, 2, "", kDownloadUsage},
        UsageCase{"download_option_without_value",
                  {"download", "-threads"},
                  2,
                  "",
                  "flag needs an argument: -threads\n" + kDownloadUsage},
        UsageCase{"download_bad_boolean",
                  {"download", "-mock=maybe", "x", "y"},
                  2,
                  "",
                  "invalid boolean value \"maybe\" for -mock: parse error\n" + kDownloadUsage},
        UsageCase{"download_bad_integer",
                  {"download", "-bitrate", "high", "x", "y"},
                  2,
                  "",
                  "invalid value \"high\" for flag -bitrate: parse error\n" + kDownloadUsage},
        UsageCase{"download_integer_out_of_range",
                  {"download", "-threads=4294967297"},
                  2,
                  "",
                  "invalid value \"4294967297\" for flag -threads: value out of range\n" +
                      kDownloadUsage},
        UsageCase{"download_three_dashes",
                  {"download", "---x"},
                  2,
                  "",
                  "bad flag syntax: ---x\n" + kDownloadUsage},
        UsageCase{"download_equals_first",
                  {"download", "-=x"},
                  2,
                  "",
                  "bad flag syntax: -=x\n" + kDownloadUsage}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
