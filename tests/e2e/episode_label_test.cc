// SPDX-License-Identifier: MIT
// "s<season>e<episode>" as the episode argument, run as the built program against the replica.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/demo_site.h"

namespace brelvantis::testing {
namespace {

// A show where one episode's slug reads like a label of another episode.
DemoScenario labelScenario() {
  DemoScenario scenario = E2eScenario();
  DemoShow show;
  show.slug = "label-show";
  show.id = 4747;
  show.title = "Label Show";
  show.description = "A slug that looks like a label.";
  show.episodes = {
      {"pilot", 1, "1", "Pilot", DemoSubOnly()},
      {"s1e1", 2, "5", "Not The Pilot", DemoSubOnly()},
  };
  scenario.shows.push_back(show);
  return scenario;
}

struct LabelCase {
  const char* name;
  std::vector<std::string> args;  // after "download -mock"
  std::string head;               // standard output before the mock notice; "": not found
  friend void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }
};

class EpisodeLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(EpisodeLabel, NamesTheEpisodeWithThoseNumbers) {
  const LabelCase& c = GetParam();
  DemoSite site(labelScenario());
  Sandbox box;
  std::vector<std::string> args{"download", "-mock"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = site.Run(box, args);

  if (c.head.empty()) {
    // As an episode slug that is not found: the download usage.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, RunBrelvantis({"download", "-h"}).err);
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.out.starts_with(c.head + "Received mock flag, not downloading...\n")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Download, EpisodeLabel,
    ::testing::Values(LabelCase{"season_and_episode",
                                {"demo-show", "s2e2"},
                                "Downloading Spring Tide Season - 2 Episode 2\n"
                                "Saving to: s2e2 - Spring Tide [SD][sub]\n\n"},
                      LabelCase{"fractional_episode",
                                {"demo-show", "s2e1.5"},
                                "Downloading Half Tide Season - 2 Episode 1.5\n"
                                "Saving to: s2e1.5 - Half Tide [SD][sub]\n\n"},
                      LabelCase{"capitals_and_leading_zero",
                                {"demo-show", "S2E01"},
                                "Downloading Fog Bank Season - 2 Episode 1\n"
                                "Saving to: s2e1 - Fog Bank [SD][sub]\n\n"},
                      LabelCase{"no_such_episode", {"demo-show", "s9e9"}, ""},
                      LabelCase{"whole_number_is_not_the_fraction", {"demo-show", "s2e1.4"}, ""},
                      LabelCase{"unknown_show", {"no-such-show", "s1e1"}, ""},
                      // The episode's own slug wins over the label.
                      LabelCase{"slug_that_reads_as_a_label",
                                {"label-show", "s1e1"},
                                "Downloading Not The Pilot Season - 2 Episode 5\n"
                                "Saving to: s2e5 - Not The Pilot [SD][sub]\n\n"},
                      LabelCase{"label_of_that_episode",
                                {"label-show", "s2e5"},
                                "Downloading Not The Pilot Season - 2 Episode 5\n"
                                "Saving to: s2e5 - Not The Pilot [SD][sub]\n\n"}),
    ::testing::PrintToStringParamName());

// The label is read with a show slug only: a show id keeps requiring a number.
TEST(EpisodeLabelWithShowId, IsNotANumber) {
  DemoSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", "-mock", "4242", "s2e2"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err), "Episode number must be a number") << run.err;
  EXPECT_TRUE(site.server.Requests().empty());
}

// The slug is asked for first, then the listing once for the label.
TEST(EpisodeLabelLookup, OneSlugTryThenOneListing) {
  DemoSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", "-mock", "demo-show", "s2e2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(site.server.Count("GET", "/shows/demo-show/videos/official/s2e2"), 1);
  EXPECT_EQ(site.server.Count("GET", "/frontend_api/getShow/brelvantis_website/demo-show"), 1);
  EXPECT_EQ(site.server.Count("GET", "/shows/viewAllFiltered"), 1);
}

}  // namespace
}  // namespace brelvantis::testing
