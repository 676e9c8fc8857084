// SPDX-License-Identifier: MIT
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/build_settings.h"

namespace brelvantis::cli {
namespace {

// What the command routines were called with.
struct Calls {
  // One entry for each call, in order, so the vector's size also tells how often the routine ran.
  std::vector<std::string> lists;
  std::vector<DownloadOptions> downloads;
};

// Everything one call of Dispatch leaves behind. The two streams are kept apart because the tests
// check which of them a text went to.
struct DispatchRun {
  int status;
  std::string out;
  std::string err;
  Calls calls;
};

DispatchRun dispatch(const std::vector<std::string>& args) {
  DispatchRun run;
  std::ostringstream out;
  std::ostringstream err;
  run.status =
      Dispatch(args, Console{out, err, {}},
               Commands{[&](const std::string& show, const Console&) -> CommandResult {
                          run.calls.lists.push_back(show);
                          return {};
                        },
                        [&](const DownloadOptions& options, const Console&) -> CommandResult {
                          run.calls.downloads.push_back(options);
                          return {};
                        }});
  // The texts are copied out after Dispatch returns, since the streams end with this function.
  run.out = out.str();
  run.err = err.str();
  return run;
}

// One command line with all that it must produce. An empty out or err is checked as well: nothing
// may be written there.
struct DispatchCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  std::optional<std::string> listedShow;  // doList's argument when it is called
  // Prints just the name, because PrintToStringParamName turns this output into the test's name.
  friend void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }
};

class DispatchTest : public testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, Cases) {
  const DispatchCase& c = GetParam();
  const DispatchRun run = dispatch(c.args);
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  if (c.listedShow) {
    // Comparing with a one-element vector checks the argument and also that the routine ran
    // exactly once.
    EXPECT_EQ(run.calls.lists, std::vector<std::string>{*c.listedShow});
  } else {
    EXPECT_TRUE(run.calls.lists.empty());
  }
  // Holds for each row, so a command line that reaches the download routine cannot go in this
  // table and needs a test of its own.
  EXPECT_TRUE(run.calls.downloads.empty());
}

// Two kinds of error differ in their stream. A first word that is no command gives its message on
// standard output, while wrong arguments to list or download give the usage on standard error;
// both have status 2. Command words are matched exactly, so "List" is refused. The word with
// control characters must be quoted with escapes: its tab comes out as \t and its bytes 01 and ff
// as \x01 and \xff. For list, arguments after the show are ignored, even "-x", whereas "-x" before
// it is an undefined option.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, DispatchTest,
    testing::Values(
        DispatchCase{"no_arguments_top_usage_on_stdout", {}, 0, TopUsage(), "", {}},
        DispatchCase{"capitalised_word", {"List"}, 2, "\"List\" is not valid command.\n", "", {}},
        DispatchCase{"upper_case_word", {"LIST"}, 2, "\"LIST\" is not valid command.\n", "", {}},
        // Asked for help as the only argument, the top usage on stdout as with no arguments.
        DispatchCase{"help_two_dashes", {"--help"}, 0, TopUsage(), "", {}},
        DispatchCase{"help_one_dash", {"-h"}, 0, TopUsage(), "", {}},
        DispatchCase{"help_word", {"help"}, 0, TopUsage(), "", {}},
        // Only those three spellings, and only alone.
        DispatchCase{
            "help_other_spelling", {"-help"}, 2, "\"-help\" is not valid command.\n", "", {}},
        DispatchCase{"help_in_capitals", {"HELP"}, 2, "\"HELP\" is not valid command.\n", "", {}},
        DispatchCase{
            "help_before_more", {"-h", "my-show"}, 2, "\"-h\" is not valid command.\n", "", {}},
        DispatchCase{"help_word_before_a_command",
                     {"help", "download"},
                     2,
                     "\"help\" is not valid command.\n",
                     "",
                     {}},
        DispatchCase{
            "version", {"--version"}, 0, "brelvantis " + std::string(kVersion) + "\n", "", {}},
        DispatchCase{"version_one_dash",
                     {"-version"},
                     0,
                     "brelvantis " + std::string(kVersion) + "\n",
                     "",
                     {}},
        DispatchCase{"version_in_capitals",
                     {"--Version"},
                     2,
                     "\"--Version\" is not valid command.\n",
                     "",
                     {}},
        DispatchCase{"empty_word", {""}, 2, "\"\" is not valid command.\n", "", {}},
        DispatchCase{"word_with_control_characters",
                     {"do\twn\x01load\xff"},
                     2,
                     "\"do\\twn\\x01load\\xff\" is not valid command.\n",
                     "",
                     {}},
        DispatchCase{"list_without_show", {"list"}, 2, "", listUsage(), {}},
        DispatchCase{"list_with_empty_show", {"list", ""}, 2, "", listUsage(), {}},
        DispatchCase{"list_after_double_dash_only", {"list", "--"}, 2, "", listUsage(), {}},
        DispatchCase{"list_undefined_option",
                     {"list", "-x", "show"},
                     2,
                     "",
                     "flag provided but not defined: -x\n" + listUsage(),
                     {}},
        DispatchCase{"list_help", {"list", "-help"}, 2, "", listUsage(), {}},
        DispatchCase{"list_show", {"list", "myshow"}, 0, "", "", "myshow"},
        DispatchCase{
            "list_ignores_later_arguments", {"list", "myshow", "-x", "more"}, 0, "", "", "myshow"},
        DispatchCase{
            "list_dash_show_after_double_dash", {"list", "--", "-show"}, 0, "", "", "-show"},
        DispatchCase{"download_help", {"download", "-h"}, 2, "", downloadUsage(), {}},
        DispatchCase{"download_missing_value",
                     {"download", "-threads"},
                     2,
                     "",
                     "flag needs an argument: -threads\n" + downloadUsage(),
                     {}}),
    testing::PrintToStringParamName());

// Mixes the ways to give an option: a separate value, a bare switch and "=". The bare -mock must
// not take "-language=dub" as its value.
TEST(Dispatch, DownloadGetsParsedOptionsAndPositionalArguments) {
  const DispatchRun run =
      dispatch({"download", "-threads", "4", "-mock", "-language=dub", "myshow", "3", "extra"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  // Has to be an ASSERT, since the next line reads element 0.
  ASSERT_EQ(run.calls.downloads.size(), 1u);
  const DownloadOptions& got = run.calls.downloads[0];
  EXPECT_EQ(got.threads, 4);
  EXPECT_TRUE(got.mock);
  EXPECT_EQ(got.language, "dub");
  // The surplus third argument must arrive too, since Dispatch does not limit how many there are.
  EXPECT_EQ(got.args, (std::vector<std::string>{"myshow", "3", "extra"}));
  EXPECT_TRUE(run.calls.lists.empty());
}

// The download routine decides itself what too few arguments mean.
TEST(Dispatch, DownloadRunsEvenWithoutArguments) {
  const DispatchRun run = dispatch({"download"});
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.calls.downloads.size(), 1u);
  EXPECT_TRUE(run.calls.downloads[0].args.empty());
}

// What a command writes reaches the streams Dispatch was handed, its output before the fatal
// line of its failure.
TEST(Dispatch, CommandsWriteToTheStreamsItIsHanded) {
  // The list routine writes and succeeds; the download routine writes to both streams and then
  // fails with status 2, so that the order of its own note and the failure text can be seen.
  const Commands writing{[](const std::string& show, const Console& console) -> CommandResult {
                           console.out << "listing " << show;
                           return {};
                         },
                         [](const DownloadOptions&, const Console& console) -> CommandResult {
                           console.out << "Downloading";
                           console.err << "a note\n";
                           return std::unexpected(CommandFailure{2, "usage\n"});
                         }};
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(Dispatch(std::vector<std::string>{"list", "show"}, Console{out, err, {}}, writing), 0);
  // No newline is added to what a command wrote.
  EXPECT_EQ(out.str(), "listing show");
  EXPECT_EQ(err.str(), "");
  // Only out needs emptying between the runs: the line above has just checked that err is still
  // empty.
  out.str("");
  EXPECT_EQ(Dispatch(std::vector<std::string>{"download"}, Console{out, err, {}}, writing), 2);
  EXPECT_EQ(out.str(), "Downloading");
  // The command's note comes first, then the failure text, without a time stamp because status 2
  // marks a usage text.
  EXPECT_EQ(err.str(), "a note\nusage\n");
}

// ---- how a command's failure is reported --------------------------------------------------

struct FailureCase {
  const char* name;
  // The status and text that both commands fail with.
  CommandFailure failure;
  // What Dispatch must return. In each row it equals the failure's own status, so statuses pass
  // through unchanged.
  int status;
  std::string errPattern;  // standard error, as a regular expression
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class CommandFailureTest : public testing::TestWithParam<FailureCase> {};

// Both commands' failures take the same way out: status, and a fatal line or the usage text.
TEST_P(CommandFailureTest, ReportedOnceWithItsStatus) {
  const FailureCase& c = GetParam();
  // Both routines give the same failure, so the loop below can expect the same result from list
  // and download.
  const Commands failing{[&](const std::string&, const Console&) -> CommandResult {
                           return std::unexpected(c.failure);
                         },
                         [&](const DownloadOptions&, const Console&) -> CommandResult {
                           return std::unexpected(c.failure);
                         }};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list", "myshow"}, std::vector<std::string>{"download", "a"}}) {
    // New streams for each command, so the second check does not see the first one's output.
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(Dispatch(args, Console{out, err, {}}, failing), c.status) << args[0];
    EXPECT_EQ(out.str(), "") << args[0];
    // regex_match has to cover the whole text, so a failure reported twice or an extra line makes
    // the test fail.
    EXPECT_TRUE(std::regex_match(err.str(), std::regex(c.errPattern)))
        << args[0] << ": " << err.str();
  }
}

// Matches the shape of the time stamp before a fatal line, date, time and one closing space,
// because its value changes with each run.
const std::string kStamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";

// Statuses 1 and 130 give a stamped line with a newline added. Status 2 is written without stamp
// or added newline, and its own tab and line breaks survive. An empty message, here with 143,
// writes nothing at all. In the terminal-safe row the bytes 1b and 07 each become U+FFFD (EF BF BD
// in UTF-8), while the harmless rest of the sequence, "[31m", stays as plain text. Brackets are
// escaped here only because the expected text is a regular expression.
INSTANTIATE_TEST_SUITE_P(
    Dispatch, CommandFailureTest,
    testing::Values(FailureCase{"fatal",
                                {1, "That bitrate is unavailable"},
                                1,
                                kStamp + "That bitrate is unavailable\n"},
                    // Error texts can quote a server: no control character reaches the terminal.
                    FailureCase{"fatal_text_made_terminal_safe",
                                {1, "get series: \x1b[31mred\x07"},
                                1,
                                kStamp + "get series: \xEF\xBF\xBD\\[31mred\xEF\xBF\xBD\n"},
                    FailureCase{"usage_written_as_it_is",
                                {2, "Usage:\n\tdownload [options]\n"},
                                2,
                                "Usage:\n\tdownload \\[options\\]\n"},
                    FailureCase{"interrupted_with_message",
                                {130, "download interrupted: here"},
                                130,
                                kStamp + "download interrupted: here\n"},
                    FailureCase{"interrupted_silently", {143, ""}, 143, ""}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::cli
