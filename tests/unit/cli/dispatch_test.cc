// SPDX-License-Identifier: MIT
#include "cli/dispatch.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brelvantis::cli {
namespace {

// What the command routines were called with.
struct Calls {
  std::vector<std::string> lists;
  std::vector<DownloadOptions> downloads;
};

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
  run.status = Dispatch(args, out, err,
                        Commands{[&](const std::string& show) -> CommandResult {
                                   run.calls.lists.push_back(show);
                                   return {};
                                 },
                                 [&](const DownloadOptions& options) -> CommandResult {
                                   run.calls.downloads.push_back(options);
                                   return {};
                                 }});
  run.out = out.str();
  run.err = err.str();
  return run;
}

struct DispatchCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
  std::optional<std::string> listedShow;  // doList's argument when it is called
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
    EXPECT_EQ(run.calls.lists, std::vector<std::string>{*c.listedShow});
  } else {
    EXPECT_TRUE(run.calls.lists.empty());
  }
  EXPECT_TRUE(run.calls.downloads.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Dispatch, DispatchTest,
    testing::Values(
        DispatchCase{"no_arguments_top_usage_on_stdout", {}, 0, TopUsage(), "", {}},
        DispatchCase{"capitalised_word", {"List"}, 2, "\"List\" is not valid command.\n", "", {}},
        DispatchCase{"upper_case_word", {"LIST"}, 2, "\"LIST\" is not valid command.\n", "", {}},
        DispatchCase{"option_before_command", {"-h"}, 2, "\"-h\" is not valid command.\n", "", {}},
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

TEST(Dispatch, DownloadGetsParsedOptionsAndPositionalArguments) {
  const DispatchRun run =
      dispatch({"download", "-threads", "4", "-mock", "-language=dub", "myshow", "3", "extra"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.calls.downloads.size(), 1u);
  const DownloadOptions& got = run.calls.downloads[0];
  EXPECT_EQ(got.threads, 4);
  EXPECT_TRUE(got.mock);
  EXPECT_EQ(got.language, "dub");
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

}  // namespace
}  // namespace brelvantis::cli
