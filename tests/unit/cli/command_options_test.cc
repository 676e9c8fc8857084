// SPDX-License-Identifier: MIT
#include "cli/command_options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brelvantis::cli {
namespace {

// Checks the usage texts word for word and the rules by which the download command's arguments are
// accepted or refused. Arguments go through ParseDownloadArgs, which gives either the parsed
// options or an error with a status and a text. The refusals tested here have status 2 and a text
// made of one message line followed by downloadUsage(), so a change to the usage text needs an
// edit only in the test that spells it out. The season rules are a table of cases; the other rules
// have tests of their own.
TEST(Usage, TopLevelText) {
  EXPECT_EQ(TopUsage(),
            "Usage: brelvantis <command> [<args>]\n"
            "\n"
            "Available commands are: \n"
            "  list      Lists all episodes in the given series\n"
            "  download  Downloads an episode from the given series\n");
}

// With no options there is neither an "Options:" heading nor an entry, and the text ends in two
// empty lines.
TEST(Usage, ListTextHasNoOptionListing) {
  EXPECT_EQ(listUsage(),
            "Usage: brelvantis list <show>\n"
            "    OR brelvantis list <show-url>\n"
            "\n"
            "Lists all episodes in the given show\n"
            "\n"
            "\n");
}

// The option listing is sorted by name, takes value names from back-quotes (else "string" or
// "int", none for the boolean), and shows a default only when it is not empty, 0 or false.
TEST(Usage, DownloadTextWithOptionListing) {
  // Only -language and -threads show a default here. -retries starts at 0 and -email empty, so
  // their lines end without one.
  EXPECT_EQ(downloadUsage(),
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
            "    \tnumber of times to retry a request that fails transiently (a dropped "
            "connection, a stall, a busy server)\n"
            "  -season N\n"
            "    \tdownload every episode of season N of the show, one after another, or of every "
            "season with all\n"
            "  -threads int\n"
            "    \tnumber of threads for multithreaded download (default 1)\n");
}

// The variables' values at the time of declaration are what the listing shows as defaults. The
// options are declared as quoted, negative, on, off and must come out as negative, off, on,
// quoted.
TEST(OptionListing, DefaultsOfEveryKind) {
  // Inner quotes must be escaped in the listing, so this default appears as "a \"b\"" within its
  // own quotes.
  std::string quoted = "a \"b\"";
  int32_t negative = -3;
  bool on = true;
  bool off = false;
  FlagSet set("t", "");
  set.StringVar(quoted, "quoted", "text");
  set.IntVar(negative, "negative", "count");
  // Back-quotes give even a boolean a value name: the entry reads "-on name", and the quotes
  // vanish from the description.
  set.BoolVar(on, "on", "switch with a `name`");
  set.BoolVar(off, "off", "switch");
  EXPECT_EQ(set.OptionListing(),
            "  -negative int\n"
            "    \tcount (default -3)\n"
            "  -off\n"
            "    \tswitch\n"
            "  -on name\n"
            "    \tswitch with a name (default true)\n"
            "  -quoted string\n"
            "    \ttext (default \"a \\\"b\\\"\")\n");
}

// ---- -season and -quiet, and what -season refuses ----------------------------------------

struct SeasonArgsCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::vector<std::string> args;       // after "download"
  std::optional<SeasonChoice> season;  // when parsed
  std::string refusal;                 // the message line when refused; empty: parsed
  // googletest finds this by argument-dependent lookup. PrintToStringParamName builds the test
  // name from what it prints, so it must print the bare name and nothing else.
  friend void PrintTo(const SeasonArgsCase& c, std::ostream* os) { *os << c.name; }
};

class SeasonArgsTest : public testing::TestWithParam<SeasonArgsCase> {};

TEST_P(SeasonArgsTest, Cases) {
  const SeasonArgsCase& c = GetParam();
  const auto parsed = ParseDownloadArgs(c.args);
  // A case with a refusal ends inside this branch, so its season field is not looked at.
  if (!c.refusal.empty()) {
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().status, 2);
    EXPECT_EQ(parsed.error().err, c.refusal + "\n" + downloadUsage());
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error().err;
  // Compares optionals: without -season the result must be nullopt, not a default SeasonChoice.
  EXPECT_EQ(parsed->season, c.season);
}

// The accepted rows cover both ways to give a value, "-season 2" and "-season=all", and a show
// given by slug or by id. In last_value_counts, 1 is followed by all, and the expected choice is
// all with nothing left of the 1. The refused rows separate a value that does not parse from
// values that parse but clash with an episode, with -out or with an address in place of the show.
INSTANTIATE_TEST_SUITE_P(
    Download, SeasonArgsTest,
    testing::Values(
        SeasonArgsCase{"not_given", {"demo-show", "2"}, std::nullopt, ""},
        SeasonArgsCase{"number", {"-season", "2", "demo-show"}, SeasonChoice{.number = 2}, ""},
        SeasonArgsCase{"all", {"-season=all", "4242"}, SeasonChoice{.all = true}, ""},
        // The show is checked by the command itself: without one it shows the usage.
        SeasonArgsCase{"without_show", {"-season", "1"}, SeasonChoice{.number = 1}, ""},
        SeasonArgsCase{"last_value_counts",
                       {"-season", "1", "-season", "all", "demo-show"},
                       SeasonChoice{.all = true},
                       ""},
        SeasonArgsCase{
            "all_in_any_case", {"-season", "All", "demo-show"}, SeasonChoice{.all = true}, ""},
        SeasonArgsCase{"not_a_number",
                       {"-season", "two", "demo-show"},
                       std::nullopt,
                       "invalid value \"two\" for flag -season: parse error"},
        SeasonArgsCase{"with_episode",
                       {"-season", "2", "demo-show", "3"},
                       std::nullopt,
                       "-season takes a show and no episode"},
        SeasonArgsCase{"with_out",
                       {"-season", "2", "-out", "name", "demo-show"},
                       std::nullopt,
                       "-out cannot be used with -season"},
        SeasonArgsCase{"with_address",
                       {"-season", "2", "http://www.example.test/shows/demo-show"},
                       std::nullopt,
                       "-season takes a show slug or id, not an address"}),
    testing::PrintToStringParamName());

// What several episode arguments refuse: one message line, then the usage.
TEST(Download, SeveralEpisodesRefuseOutAndAddressesAfterAShow) {
  const std::string page = "http://www.example.test/shows/s/videos/official/e";
  // Each entry pairs the arguments after "download" with the expected message line. Options are
  // recognised after positional arguments too, as in "s 1 2 -out=x". The third row has no show:
  // two episode addresses alone already count as several episodes.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused{
      {{"-out", "x", "s", "1", "2"}, "-out cannot be used with several episodes"},
      {{"s", "1", "2", "-out=x"}, "-out cannot be used with several episodes"},
      {{page, page + "2", "-out", "x"}, "-out cannot be used with several episodes"},
      {{"s", "1", page}, "the episodes of a show are numbers, slugs or labels, not addresses"},
      {{"s", page, "2"}, "the episodes of a show are numbers, slugs or labels, not addresses"},
  };
  for (const auto& [args, message] : refused) {
    const auto parsed = ParseDownloadArgs(args);
    // The message names the failing row, since all rows share this loop.
    ASSERT_FALSE(parsed.has_value()) << message;
    EXPECT_EQ(parsed.error().status, 2);
    EXPECT_EQ(parsed.error().err, message + "\n" + downloadUsage());
  }
  // One episode keeps -out, and a show with one address is the single form it always was; an
  // argument that is not an episode does not make several.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-out", "x", "s", "1"},
                                             {"s", page},
                                             {"-out", "x", "s", "1", "-x"},
                                             {"-out", "x", page, "slug"}}) {
    // The last argument tells the rows apart in a failure report.
    EXPECT_TRUE(ParseDownloadArgs(args).has_value()) << args.back();
  }
}

// Zero means that no retry was asked for, and it is also what an explicit "-retries=0" gives.
TEST(Download, RetriesIsAnIntegerThatDefaultsToNone) {
  const auto given = ParseDownloadArgs(std::vector<std::string>{"-retries", "3", "demo-show", "1"});
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->retries, 3);
  const auto unset = ParseDownloadArgs(std::vector<std::string>{"demo-show", "1"});
  ASSERT_TRUE(unset.has_value());
  EXPECT_EQ(unset->retries, 0);
}

TEST(Download, RetriesBelowZeroIsAUsageError) {
  // All three are well-formed integers, so they must fail on the range and not as a parse error:
  // "-0x10" is -16 in hexadecimal, and -2147483648 is the lowest 32-bit value. The message quotes
  // the value as typed, "-0x10" and not "-16".
  for (const std::string value : {"-1", "-0x10", "-2147483648"}) {
    const auto parsed = ParseDownloadArgs(std::vector<std::string>{"-retries", value, "x", "1"});
    ASSERT_FALSE(parsed.has_value()) << value;
    EXPECT_EQ(parsed.error().status, 2);
    EXPECT_EQ(parsed.error().err, "invalid value \"" + value +
                                      "\" for flag -retries: must be at least 0\n" +
                                      downloadUsage());
  }
  // Zero is the lowest value allowed, given here in the "=" form and after the positional
  // arguments.
  const auto none = ParseDownloadArgs(std::vector<std::string>{"x", "1", "-retries=0"});
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->retries, 0);
  // -threads keeps taking any integer: below 1 counts as 1 where it is used.
  const auto threads = ParseDownloadArgs(std::vector<std::string>{"-threads", "-3", "x", "1"});
  ASSERT_TRUE(threads.has_value());
  // The parser hands the value on as it is, so code that uses threads must cope with numbers below
  // 1.
  EXPECT_EQ(threads->threads, -3);
}

// The switch takes no value of its own, so the show can follow it directly.
TEST(Download, QuietIsABoolean) {
  const auto quiet = ParseDownloadArgs(std::vector<std::string>{"-quiet", "demo-show", "1"});
  ASSERT_TRUE(quiet.has_value());
  EXPECT_TRUE(quiet->quiet);
  const auto loud = ParseDownloadArgs(std::vector<std::string>{"demo-show", "1"});
  ASSERT_TRUE(loud.has_value());
  EXPECT_FALSE(loud->quiet);
}

}  // namespace
}  // namespace brelvantis::cli
