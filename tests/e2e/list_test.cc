// SPDX-License-Identifier: MIT
// The list command, run as the built program against the demo show on the replica.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/demo_site.h"

namespace brelvantis::testing {
namespace {

// One episode as the list prints it.
struct ListedEpisode {
  std::string number;
  std::string title;
  std::map<std::string, std::string> bitrates;  // language mode -> "[750 1500]"
  std::string languages;                        // "[sub dub]"
  bool operator==(const ListedEpisode&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const ListedEpisode& e) {
    os << e.number << " - " << e.title << " {";
    for (const auto& [lang, rates] : e.bitrates) os << " " << lang << ":" << rates;
    return os << " } " << e.languages;
  }
};

// The whole list output, with the parts whose order is not fixed (season blocks, bitrate map
// entries) read into maps.
struct ListedShow {
  std::string title;
  std::string description;
  std::string counts;
  std::map<int, std::vector<ListedEpisode>> seasons;
};

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Reads the output, or fails the test (nullopt) at the first line out of place.
std::optional<ListedShow> parseList(const std::string& out) {
  if (!out.ends_with("\n")) {
    ADD_FAILURE() << "output does not end with a line end";
    return std::nullopt;
  }
  const std::vector<std::string> lines = splitLines(out);
  if (lines.size() < 4 || lines[2] != "") {
    ADD_FAILURE() << "no title, description and empty line";
    return std::nullopt;
  }
  ListedShow show{lines[0], lines[1], lines[3], {}};
  static const std::regex kSeason(R"(Season (-?\d+):)");
  static const std::regex kEpisode(R"(  Episode (\S+) - (.*))");
  static const std::regex kBitrates(R"(    Bitrates: map\[(.*)\])");
  static const std::regex kBitrateEntry(R"((\w+):(\[[0-9 ]*\]))");
  static const std::regex kLanguages(R"(    Language Modes: (\[.*\]))");
  std::size_t i = 4;
  while (i < lines.size()) {
    std::smatch season;
    if (lines[i] != "" || i + 1 >= lines.size() ||
        !std::regex_match(lines[i + 1], season, kSeason)) {
      ADD_FAILURE() << "expected an empty line and a season heading at line " << i + 1;
      return std::nullopt;
    }
    std::vector<ListedEpisode>& episodes = show.seasons[std::stoi(season[1])];
    i += 2;
    while (i < lines.size() && lines[i] != "") {
      std::smatch episode, bitrates, languages;
      if (i + 2 >= lines.size() || !std::regex_match(lines[i], episode, kEpisode) ||
          !std::regex_match(lines[i + 1], bitrates, kBitrates) ||
          !std::regex_match(lines[i + 2], languages, kLanguages)) {
        ADD_FAILURE() << "expected an episode's three lines at line " << i + 1;
        return std::nullopt;
      }
      ListedEpisode listed{episode[1], episode[2], {}, languages[1]};
      const std::string entries = bitrates[1];
      for (std::sregex_iterator it(entries.begin(), entries.end(), kBitrateEntry), end; it != end;
           ++it) {
        listed.bitrates[(*it)[1]] = (*it)[2];
      }
      episodes.push_back(listed);
      i += 3;
    }
  }
  return show;
}

const std::map<std::string, std::string> kBothRates{{"sub", "[750 1500]"}, {"dub", "[750 1500]"}};

TEST(List, PrintsTheShowAndItsEpisodesBySeason) {
  DemoSite site;
  Sandbox box;

  const ProcessResult run = site.Run(box, {"list", "demo-show"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::optional<ListedShow> listed = parseList(run.out);
  ASSERT_TRUE(listed.has_value()) << run.out;
  const DemoShow demo = DemoShowDefinition();
  EXPECT_EQ(listed->title, demo.title);
  EXPECT_EQ(listed->description, demo.description);
  EXPECT_EQ(listed->counts, "2 Seasons, 6 Episodes");
  using E = ListedEpisode;
  EXPECT_EQ(listed->seasons, (std::map<int, std::vector<ListedEpisode>>{
                                 {1,
                                  {E{"1", "First Light", kBothRates, "[sub dub]"},
                                   E{"2", "Who? Me: Part 1/2", kBothRates, "[sub dub]"},
                                   E{"3", "The Long Night", kBothRates, "[sub dub]"}}},
                                 {2,
                                  {E{"1", "Fog Bank", {{"sub", "[750 1500]"}}, "[sub]"},
                                   E{"1.5", "Half Tide", kBothRates, "[sub dub]"},
                                   E{"2", "Spring Tide", kBothRates, "[sub dub]"}}}}))
      << run.out;
  // The listing is asked once for the whole show, and every page is read.
  EXPECT_EQ(site.server.Count("GET", "/shows/viewAllFiltered"), 1);
  for (const DemoEpisode& episode : demo.episodes) {
    EXPECT_EQ(site.server.Count("GET", "/shows/demo-show/videos/official/" + episode.slug), 1);
  }
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::IsEmpty());
}

TEST(List, ShowWithoutEpisodes) {
  DemoSite site;
  Sandbox box;

  const ProcessResult run = site.Run(box, {"list", "empty-show"});

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Empty Show\nNothing here yet.\n\n0 Seasons, 0 Episodes\n");
  EXPECT_EQ(run.err, "");
}

// Options end at the show; what follows it is ignored.
TEST(List, ArgumentsAfterTheShowAreIgnored) {
  DemoSite site;
  Sandbox box;

  const ProcessResult run = site.Run(box, {"list", "empty-show", "-x", "more"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Empty Show\nNothing here yet.\n\n0 Seasons, 0 Episodes\n");
}

// ---- failures: nothing on standard output, one fatal line ----------------------------------

struct ListFailureCase {
  const char* name;
  std::string show;
  bool requireLogin;
  std::string fatal;  // the message, or with partialFatal a part of it
  bool partialFatal = false;
  friend void PrintTo(const ListFailureCase& c, std::ostream* os) { *os << c.name; }
};

class ListFailureTest : public ::testing::TestWithParam<ListFailureCase> {};

TEST_P(ListFailureTest, PrintsOnlyTheError) {
  const ListFailureCase& c = GetParam();
  DemoScenario scenario = E2eScenario();
  scenario.requireLogin = c.requireLogin;
  DemoSite site(scenario);
  Sandbox box;

  const ProcessResult run = site.Run(box, {"list", c.show});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const std::optional<std::string> fatal = FatalMessage(run.err);
  ASSERT_TRUE(fatal.has_value()) << run.err;
  if (c.partialFatal) {
    EXPECT_THAT(*fatal, ::testing::HasSubstr(c.fatal));
  } else {
    EXPECT_EQ(*fatal, c.fatal);
  }
}

INSTANTIATE_TEST_SUITE_P(
    List, ListFailureTest,
    ::testing::Values(ListFailureCase{"unknown_show", "no-such-show", false, "Not found"},
                      // A show page address is looked up as it is, as a slug.
                      ListFailureCase{"show_url_taken_as_slug", kBaseUrl + "/shows/demo-show",
                                      false, "Not found"},
                      // Every page of the show sends a visitor without a session to the login form,
                      // which holds no player: the episode search fails with the page's error.
                      ListFailureCase{"episode_pages_fail", "demo-show", true,
                                      "playersData: no player data on " + kBaseUrl +
                                          "/shows/demo-show/videos/official/",
                                      true}),
    ::testing::PrintToStringParamName());

TEST(List, ShowUrlReachesTheShowEndpointUnchanged) {
  DemoSite site;
  Sandbox box;

  site.Run(box, {"list", kBaseUrl + "/shows/demo-show"});

  EXPECT_EQ(site.server.Count(
                "GET", "/frontend_api/getShow/brelvantis_website/" + kBaseUrl + "/shows/demo-show"),
            1);
}

}  // namespace
}  // namespace brelvantis::testing
