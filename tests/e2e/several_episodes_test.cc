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
      DownloadedPattern("First Light", "1", "1", kFirstLight, stream.TotalSize()) +
      DownloadedPattern("Spring Tide", "2", "2", "s2e2 - Spring Tide [SD][sub]",
                        stream.TotalSize()) +
      EscapeRegex("2 downloaded, 0 skipped, 1 failed\n");
  EXPECT_TRUE(std::regex_match(ShownText(run.out), std::regex(want))) << run.out;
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
      MockedPattern("First Light", "1", "1", kFirstLight) +
      EscapeRegex("Skipping s2e1 - Fog Bank [SD][sub].mp4.ts: already downloaded\n") +
      MockedPattern("Half Tide", "2", "1.5", "s2e1.5 - Half Tide [SD][sub]") +
      EscapeRegex("2 found, 1 skipped, 0 failed\n"));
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
      EscapeRegex("Downloading Part 1/2 Season - 1 Episode 3\nSaving to: " + name + "\n\n\n\n") +
      R"(Downloaded \S+ \S+ in \S+)" + "\n" +
      EscapeRegex("Name taken by another episode of this command: saving as " + name +
                  " (2).mp4.ts\nDownloading Part 12 Season - 1 Episode 3\nSaving to: " + name +
                  " (2)\n\n\n\n") +
      R"(Downloaded \S+ \S+ in \S+)" + "\n" + EscapeRegex("2 downloaded, 0 skipped, 0 failed\n"));
  EXPECT_TRUE(std::regex_match(run.out, want)) << run.out;
  EXPECT_THAT(Sandbox::Files(box.Work()), ElementsAre(name + " (2).mp4.ts", name + ".mp4.ts"));
  EXPECT_EQ(site.SegmentGets(stream), 2 * static_cast<int>(stream.segments.size()));
  EXPECT_EQ(site.Gets("/shows/clash-show/videos/official/part-one-of-two"), 2);  // slug, listing
}

}  // namespace
}  // namespace brelvantis::testing
