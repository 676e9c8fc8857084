// SPDX-License-Identifier: MIT
// The download command given several episodes, run as the built program against the replica.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/download_fixture.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string escapeRegex(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.*+?^${}()|\[\]\\])"), R"(\$&)");
}

// What a terminal shows of one downloaded episode of size bytes, as a single download shows it.
std::string downloadedPattern(const std::string& title, const std::string& season,
                              const std::string& number, const std::string& name, int64_t size) {
  return escapeRegex("Downloading " + title + " Season - " + season + " Episode " + number +
                     "\nSaving to: " + name + "\n\n") +
         R"(100\.00% \[={29}>\] )" + Thousands(size) + R"( +\d+(\.\d)? [kMGT]?B/s)" + "\n\n" +
         R"(Downloaded \d+(\.\d)? [kMG]?B in ()" + kDurationPattern + ")\n";
}

// What a terminal shows, lines joined again.
std::string shownText(const std::string& out) {
  std::string text;
  for (const std::string& line : TerminalLines(out)) text += line + "\n";
  return text;
}

const std::string kPages = "/shows/demo-show/videos/official/";

// Three episodes of one show, by slug, number and label, of which the second cannot be found:
// one login, each episode's own lines, the failure told as a single download tells it, and the
// next one goes on; the count has no prefix and the status is 1.
TEST(SeveralEpisodes, OneFailsAndTheOthersGoOn) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  site.server.FailNext("GET", kPages + "half-tide", 1, StatusFault(500));

  const ProcessResult run =
      site.Run(box, {"download", "-email", "demo@example.com", "-password", "demo-password",
                     "demo-show", "first-light", "5", "s2e2"});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err),
            "get episode: playersData: got status code 500 from " + kBaseUrl + kPages + "half-tide")
      << run.err;
  const std::string want =
      downloadedPattern("First Light", "1", "1", kFirstLight, stream.TotalSize()) +
      downloadedPattern("Spring Tide", "2", "2", "s2e2 - Spring Tide [SD][sub]",
                        stream.TotalSize()) +
      escapeRegex("2 downloaded, 0 skipped, 1 failed\n");
  EXPECT_TRUE(std::regex_match(shownText(run.out), std::regex(want))) << run.out;
  EXPECT_THAT(Sandbox::Files(box.Work()),
              ElementsAre(kFirstLight + ".mp4.ts", "s2e2 - Spring Tide [SD][sub].mp4.ts"));
  EXPECT_TRUE(ReadFile(box.Work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  EXPECT_EQ(site.server.Count("POST", "/login"), 1);
  // The show is looked up once for all of its episodes.
  EXPECT_EQ(site.server.Count("GET", "/frontend_api/getShow/brelvantis_website/demo-show"), 1);
}

// Episode addresses, one after another; an argument that is no address is ignored, and an
// episode already saved is skipped. In mock mode the count says found.
TEST(SeveralEpisodes, AddressesInMockMode) {
  DemoSite site;
  Sandbox box;
  WriteFile(box.Work() / "s2e1 - Fog Bank [SD][sub].mp4.ts", "saved before");

  const ProcessResult run = site.Run(
      box, {"download", EpisodeUrl("demo-show", "first-light"), "spring-tide",
            EpisodeUrl("demo-show", "fog-bank"), EpisodeUrl("demo-show", "half-tide"), "-mock"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::regex want(
      escapeRegex("Downloading First Light Season - 1 Episode 1\nSaving to: " + kFirstLight +
                  "\n\nReceived mock flag, not downloading...\n\nDownloaded 0 B in ") +
      "(" + kDurationPattern + ")\n" +
      escapeRegex("Skipping s2e1 - Fog Bank [SD][sub].mp4.ts: already downloaded\n"
                  "Downloading Half Tide Season - 2 Episode 1.5\nSaving to: s2e1.5 - Half Tide "
                  "[SD][sub]\n\nReceived mock flag, not downloading...\n\nDownloaded 0 B in ") +
      "(" + kDurationPattern + ")\n" + escapeRegex("2 found, 1 skipped, 0 failed\n"));
  EXPECT_TRUE(std::regex_match(run.out, want)) << run.out;
  EXPECT_EQ(site.Gets(kPages + "spring-tide"), 0);
  EXPECT_THAT(Sandbox::Files(box.Work()), ElementsAre("s2e1 - Fog Bank [SD][sub].mp4.ts"));
}

// Two episodes whose titles clean to one name both get a file of their own, the later one
// numbered and said so; the same page named twice (by slug and by number) is downloaded once.
TEST(SeveralEpisodes, NamesNeverCollide) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);

  const ProcessResult run =
      site.Run(box, {"download", "-quiet", "clash-show", "part-one-of-two", "1", "part-twelve"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string name = "s1e3 - Part 12 [SD][sub]";
  const std::regex want(
      escapeRegex("Downloading Part 1/2 Season - 1 Episode 3\nSaving to: " + name + "\n\n\n\n") +
      R"(Downloaded \S+ \S+ in \S+)" + "\n" +
      escapeRegex("Name taken by another episode of this command: saving as " + name +
                  " (2).mp4.ts\nDownloading Part 12 Season - 1 Episode 3\nSaving to: " + name +
                  " (2)\n\n\n\n") +
      R"(Downloaded \S+ \S+ in \S+)" + "\n" + escapeRegex("2 downloaded, 0 skipped, 0 failed\n"));
  EXPECT_TRUE(std::regex_match(run.out, want)) << run.out;
  EXPECT_THAT(Sandbox::Files(box.Work()), ElementsAre(name + " (2).mp4.ts", name + ".mp4.ts"));
  EXPECT_EQ(site.SegmentGets(stream), 2 * static_cast<int>(stream.segments.size()));
  EXPECT_EQ(site.Gets("/shows/clash-show/videos/official/part-one-of-two"), 2);  // slug, listing
}

// ---- what refuses the whole command before anything is asked ------------------------------

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after "download"
  int status;
  std::string message;  // status 2: the line before the usage ("" for none); 1: the fatal line
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class SeveralEpisodesRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SeveralEpisodesRefusal, EndsBeforeAnyRequest) {
  const RefusalCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  std::vector<std::string> args{"download"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = site.Run(box, args);

  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, "");
  if (c.status == 2) {
    EXPECT_EQ(run.err,
              (c.message.empty() ? "" : c.message + "\n") + RunBrelvantis({"download", "-h"}).err);
  } else {
    EXPECT_EQ(FatalMessage(run.err), c.message) << run.err;
  }
  EXPECT_THAT(site.server.Requests(), IsEmpty());
  EXPECT_THAT(Sandbox::Files(box.Work()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Download, SeveralEpisodesRefusal,
    ::testing::Values(
        RefusalCase{"out",
                    {"-out", "x", "demo-show", "1", "2"},
                    2,
                    "-out cannot be used with several episodes"},
        RefusalCase{"address_after_a_show",
                    {"demo-show", "1", EpisodeUrl("demo-show", "fog-bank")},
                    2,
                    "the episodes of a show are numbers, slugs or labels, not addresses"},
        RefusalCase{"empty_episode", {"demo-show", "1", ""}, 2, ""},
        RefusalCase{"episode_of_a_show_id_not_a_number",
                    {"4242", "1", "fog-bank"},
                    1,
                    "Episode number must be a number"},
        RefusalCase{"address_of_another_site",
                    {EpisodeUrl("demo-show", "fog-bank"), "http://" + kCdnHost + "/shows/x"},
                    1,
                    "Only brelvantis show urls are allowed"},
        // The login comes after every argument is checked.
        RefusalCase{"with_a_login",
                    {"-email", "demo@example.com", "-password", "demo-password", "4242", "x", "1"},
                    1,
                    "Episode number must be a number"}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
