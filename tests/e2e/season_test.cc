// SPDX-License-Identifier: MIT
// The download command with -season, run as the built program against the replica.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/download_fixture.h"
#include "support/child_process.h"

namespace brelvantis::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const std::string kShowLookup = "/frontend_api/getShow/brelvantis_website/demo-show";
const std::string kListing = "/shows/viewAllFiltered";

// One episode of a run's output.
struct Shown {
  std::string title;
  std::string season;
  std::string number;
  std::string name;  // the output name, without extension
};

// Season 2 of the demo show in download order; Fog Bank has no dub.
const std::vector<Shown> kSeasonTwo = {
    {"Fog Bank", "2", "1", "s2e1 - Fog Bank [SD][sub]"},
    {"Half Tide", "2", "1.5", "s2e1.5 - Half Tide [SD][sub]"},
    {"Spring Tide", "2", "2", "s2e2 - Spring Tide [SD][sub]"},
};

// The lines a terminal shows for one downloaded episode of size bytes.
std::string downloadedPattern(const Shown& ep, int64_t size) {
  return DownloadedPattern(ep.title, ep.season, ep.number, ep.name, size);
}

std::string mockPattern(const Shown& ep) {
  return MockedPattern(ep.title, ep.season, ep.number, ep.name);
}

// Season 2's three files, and nothing else, in box's directory, each the whole stream.
void expectSeasonTwoSaved(const Sandbox& box, const DemoStream& stream) {
  std::vector<std::string> files;
  for (const Shown& ep : kSeasonTwo) {
    files.push_back(ep.name + ".mp4.ts");
    EXPECT_TRUE(readFile(box.Work() / (ep.name + ".mp4.ts")) == stream.Joined()) << ep.name;
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(Sandbox::Files(box.Work()), files);
}

// A whole season in one run: one show lookup, one listing, every page once, every episode
// saved; the rerun finds all three saved and fetches no segment.
TEST(SeasonRun, DownloadsTheSeasonAndTheRerunSkipsIt) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const std::vector<std::string> args{"download", "-threads", "2", "-season", "2", "demo-show"};

  const ProcessResult run = site.Run(box, args);

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::string want;
  for (const Shown& ep : kSeasonTwo) want += downloadedPattern(ep, stream.TotalSize());
  want += EscapeRegex("Season 2: 3 downloaded, 0 skipped, 0 failed\n");
  EXPECT_TRUE(std::regex_match(ShownText(run.out), std::regex(want))) << run.out;
  expectSeasonTwoSaved(box, stream);
  EXPECT_EQ(site.server.Count("GET", kShowLookup), 1);
  EXPECT_EQ(site.server.Count("GET", kListing), 1);
  for (const char* slug : {"first-light", "fog-bank", "spring-tide"}) {
    EXPECT_EQ(site.server.Count("GET", "/shows/demo-show/videos/official/" + std::string(slug)), 1)
        << slug;
  }
  // The three episodes share the demo stream: each fetched it once.
  EXPECT_EQ(site.SegmentGets(stream), 3 * static_cast<int>(stream.segments.size()));

  site.server.ClearRequests();
  const ProcessResult rerun = site.Run(box, args);

  ASSERT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.err, "");
  EXPECT_EQ(rerun.out,
            "Skipping s2e1 - Fog Bank [SD][sub].mp4.ts: already downloaded\n"
            "Skipping s2e1.5 - Half Tide [SD][sub].mp4.ts: already downloaded\n"
            "Skipping s2e2 - Spring Tide [SD][sub].mp4.ts: already downloaded\n"
            "Season 2: 0 downloaded, 3 skipped, 0 failed\n");
  for (const std::string& path : stream.segmentPaths) {
    EXPECT_EQ(site.Heads(path), 0) << path;
    EXPECT_EQ(site.Gets(path), 0) << path;
  }
  EXPECT_EQ(site.Gets(stream.playlistPath), 0);
  expectSeasonTwoSaved(box, stream);
}

// Every season, in season order and by episode number, nothing written; an existing output is
// skipped in mock mode too.
TEST(SeasonRun, AllSeasonsInMockMode) {
  DemoSite site;
  Sandbox box;
  const std::string saved = "s1e2 - Who Me Part 12 [SD][dub]";
  { std::ofstream(box.Work() / (saved + ".mp4.ts")) << "earlier"; }

  const ProcessResult run =
      site.Run(box, {"download", "-mock", "-language=dub", "-season", "all", "demo-show"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string want =
      mockPattern({"First Light", "1", "1", "s1e1 - First Light [SD][dub]"}) +
      EscapeRegex("Skipping " + saved + ".mp4.ts: already downloaded\n") +
      mockPattern({"The Long Night", "1", "3", "s1e3 - The Long Night [SD][dub]"}) +
      EscapeRegex("Language mode - dub - is unavailable; defaulting to sub\n") +
      mockPattern(kSeasonTwo[0]) +
      mockPattern({"Half Tide", "2", "1.5", "s2e1.5 - Half Tide [SD][dub]"}) +
      mockPattern({"Spring Tide", "2", "2", "s2e2 - Spring Tide [SD][dub]"}) +
      EscapeRegex("All seasons: 5 found, 1 skipped, 0 failed\n");
  EXPECT_TRUE(std::regex_match(run.out, std::regex(want))) << run.out;
  EXPECT_THAT(Sandbox::Files(box.Work()), ElementsAre(saved + ".mp4.ts"));
  EXPECT_EQ(readFile(box.Work() / (saved + ".mp4.ts")), "earlier");
  EXPECT_EQ(site.SegmentGets(ReadDemoStream(kStreamDir, kDemoDubVideo, 1500)), 0);
}

// A show id goes to the listing directly, as the id form of a single download does.
TEST(SeasonRun, ShowIdIsListedWithoutLookup) {
  DemoSite site;
  Sandbox box;

  const ProcessResult run = site.Run(box, {"download", "-mock", "-season", "1", "4242"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.ends_with("Season 1: 3 found, 0 skipped, 0 failed\n")) << run.out;
  EXPECT_EQ(site.server.Count("GET", kShowLookup), 0);
  EXPECT_EQ(site.server.Count("GET", kListing), 1);
}

// A show whose second episode has no stream on the CDN.
DemoScenario patchyScenario() {
  DemoScenario scenario = E2eScenario();
  DemoShow show;
  show.slug = "patchy-show";
  show.id = 4646;
  show.title = "Patchy Show";
  show.description = "One episode is missing.";
  show.episodes = {
      {"one", 1, "1", "One", DemoSubOnly()},
      {"two", 1, "2", "Two", {DemoVideo{.language = "sub", .id = "5999"}}},
      {"three", 1, "3", "Three", DemoSubOnly()},
  };
  scenario.shows.push_back(show);
  return scenario;
}

// A failed episode is reported as a single download reports it, and the next one goes on; the
// run then ends with status 1.
TEST(SeasonRun, AFailedEpisodeDoesNotStopTheOthers) {
  DemoSite site(patchyScenario());
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);

  const ProcessResult run = site.Run(box, {"download", "-season", "1", "patchy-show"});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err), "get stream: Not m3u8 playlist") << run.err;
  const Shown one{"One", "1", "1", "s1e1 - One [SD][sub]"};
  const Shown three{"Three", "1", "3", "s1e3 - Three [SD][sub]"};
  const std::string want = downloadedPattern(one, stream.TotalSize()) +
                           downloadedPattern(three, stream.TotalSize()) +
                           EscapeRegex("Season 1: 2 downloaded, 0 skipped, 1 failed\n");
  EXPECT_TRUE(std::regex_match(ShownText(run.out), std::regex(want))) << run.out;
  EXPECT_THAT(Sandbox::Files(box.Work()),
              ElementsAre(one.name + ".mp4.ts", three.name + ".mp4.ts"));
}

// Two episodes whose titles clean to one name are both saved: the later one as "<name> (2)",
// said before its lines. The rerun keeps that mapping and skips both, which it did not write.
TEST(SeasonRun, EpisodesWhoseNamesCollideAreEachSaved) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const std::vector<std::string> args{"download", "-season", "1", "clash-show"};

  const ProcessResult run = site.Run(box, args);

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const Shown first{"Part 1/2", "1", "3", "s1e3 - Part 12 [SD][sub]"};
  const Shown second{"Part 12", "1", "3", "s1e3 - Part 12 [SD][sub] (2)"};
  const Shown third{"Epilogue", "1", "4", "s1e4 - Epilogue [SD][sub]"};
  const std::string want = downloadedPattern(first, stream.TotalSize()) +
                           EscapeRegex("Name taken by another episode of this command: saving as " +
                                       second.name + ".mp4.ts\n") +
                           downloadedPattern(second, stream.TotalSize()) +
                           downloadedPattern(third, stream.TotalSize()) +
                           EscapeRegex("Season 1: 3 downloaded, 0 skipped, 0 failed\n");
  EXPECT_TRUE(std::regex_match(ShownText(run.out), std::regex(want))) << run.out;
  EXPECT_THAT(Sandbox::Files(box.Work()),
              ElementsAre(second.name + ".mp4.ts", first.name + ".mp4.ts", third.name + ".mp4.ts"));
  EXPECT_EQ(site.SegmentGets(stream), 3 * static_cast<int>(stream.segments.size()));

  site.server.ClearRequests();
  const ProcessResult rerun = site.Run(box, args);

  ASSERT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.out,
            "Skipping s1e3 - Part 12 [SD][sub].mp4.ts: already downloaded\n"
            "Name taken by another episode of this command: saving as s1e3 - Part 12 [SD][sub] "
            "(2).mp4.ts\n"
            "Skipping s1e3 - Part 12 [SD][sub] (2).mp4.ts: already downloaded\n"
            "Skipping s1e4 - Epilogue [SD][sub].mp4.ts: already downloaded\n"
            "Season 1: 0 downloaded, 3 skipped, 0 failed\n");
  EXPECT_EQ(site.SegmentGets(stream), 0);
}

// Holds the lock another run of output name name holds while it downloads, in box's working
// directory (or beside the output, as a run with another TMPDIR does), until destroyed.
class HeldOutputLock {
 public:
  HeldOutputLock(const Sandbox& box, const std::string& name, bool besideOutput = false) {
    fs::create_directory(box.PartDir());
    fs::permissions(box.PartDir(), fs::perms::owner_all);
    const fs::path dir = besideOutput ? box.Work() : box.PartDir();
    fd_ = open((dir / (name + ".mp4.ts.lock")).c_str(), O_RDWR | O_CREAT, 0600);
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot hold the lock of " << name;
  }
  ~HeldOutputLock() { close(fd_); }
  HeldOutputLock(const HeldOutputLock&) = delete;
  HeldOutputLock& operator=(const HeldOutputLock&) = delete;

 private:
  int fd_ = -1;
};

// An episode whose output another run is downloading is skipped with one line, before its
// stream is fetched, and counts as skipped: the run ends well.
TEST(SeasonRun, AnEpisodeAnotherRunIsWritingIsSkipped) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const HeldOutputLock held(box, kSeasonTwo[1].name);

  const ProcessResult run = site.Run(box, {"download", "-season", "2", "demo-show"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string want =
      downloadedPattern(kSeasonTwo[0], stream.TotalSize()) +
      EscapeRegex("Skipping " + kSeasonTwo[1].name + ".mp4.ts: another run is downloading it\n") +
      downloadedPattern(kSeasonTwo[2], stream.TotalSize()) +
      EscapeRegex("Season 2: 2 downloaded, 1 skipped, 0 failed\n");
  EXPECT_TRUE(std::regex_match(ShownText(run.out), std::regex(want))) << run.out;
  // The three share one stream: the skipped one fetched nothing of it.
  EXPECT_EQ(site.Gets(stream.playlistPath), 2);
  EXPECT_EQ(site.SegmentGets(stream), 2 * static_cast<int>(stream.segments.size()));
  EXPECT_THAT(Sandbox::Files(box.Work()),
              ElementsAre(kSeasonTwo[0].name + ".mp4.ts", kSeasonTwo[2].name + ".mp4.ts"));
}

// The same when the other run has another working directory: the lock beside the output is
// the one they share.
TEST(SeasonRun, AnEpisodeARunWithAnotherTmpdirIsWritingIsSkipped) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const HeldOutputLock held(box, kSeasonTwo[1].name, /*besideOutput=*/true);

  const ProcessResult run = site.Run(box, {"download", "-season", "2", "demo-show"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Skipping " + kSeasonTwo[1].name +
                                 ".mp4.ts: another run is downloading it\n"));
  EXPECT_THAT(run.out, HasSubstr("Season 2: 2 downloaded, 1 skipped, 0 failed\n"));
  EXPECT_EQ(site.SegmentGets(stream), 2 * static_cast<int>(stream.segments.size()));
  // The other run's lock is its own to delete.
  EXPECT_THAT(Sandbox::Files(box.Work()),
              ElementsAre(kSeasonTwo[0].name + ".mp4.ts", kSeasonTwo[1].name + ".mp4.ts.lock",
                          kSeasonTwo[2].name + ".mp4.ts"));
}

// The closing count of a season run: "Season 2: 2 downloaded, 1 skipped, 0 failed".
struct Summary {
  int downloaded = -1;
  int skipped = -1;
  int failed = -1;
};
Summary summaryOf(const std::string& out, const std::string& scope) {
  std::smatch match;
  Summary summary;
  if (std::regex_search(
          out, match,
          std::regex(scope + R"(: (\d+) downloaded, (\d+) skipped, (\d+) failed\n$)"))) {
    summary = {std::stoi(match[1]), std::stoi(match[2]), std::stoi(match[3])};
  }
  return summary;
}

// Two runs of one season started side by side: each episode is saved whole, by one of them or
// both, and neither counts the episode the other holds as failed: both end well.
TEST(SeasonRun, TwoRunsSideBySideBothEndWell) {
  DemoScenario slow = E2eScenario();
  slow.segmentDelay = std::chrono::milliseconds(50);
  DemoSite site(slow);
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const std::vector<std::string> args{"download", "-quiet", "-threads", "2",
                                      "-season",  "2",      "demo-show"};
  fs::create_directory(box.root / "a");
  fs::create_directory(box.root / "b");

  ChildProcess a(BRELVANTIS_BIN, args, site.Options(box), (box.root / "a").string());
  ChildProcess b(BRELVANTIS_BIN, args, site.Options(box), (box.root / "b").string());
  const ProcessResult ranA = a.Wait();
  const ProcessResult ranB = b.Wait();

  for (const ProcessResult* ran : {&ranA, &ranB}) {
    EXPECT_EQ(ran->status, 0) << ran->out << ran->err;
    EXPECT_EQ(ran->err, "");
    const Summary summary = summaryOf(ran->out, "Season 2");
    EXPECT_EQ(summary.downloaded + summary.skipped, 3) << ran->out;
    EXPECT_EQ(summary.failed, 0) << ran->out;
  }
  EXPECT_GT(summaryOf(ranA.out, "Season 2").skipped + summaryOf(ranB.out, "Season 2").skipped, 0)
      << ranA.out << ranB.out;
  expectSeasonTwoSaved(box, stream);
}

// ---- what ends a season run before any episode ---------------------------------------------

struct RefusalCase {
  const char* name;
  std::vector<std::string> args;  // after "download"
  int status;
  std::string message;  // status 2: the line before the usage ("" for none); 1: the fatal line
  bool contacts;
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class SeasonRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SeasonRefusal, EndsBeforeAnyEpisode) {
  const RefusalCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  std::vector<std::string> args{"download"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = site.Run(box, args);

  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, "");
  if (c.status == 2) {
    const std::string usage = RunBrelvantis({"download", "-h"}).err;
    EXPECT_EQ(run.err, (c.message.empty() ? "" : c.message + "\n") + usage);
  } else {
    EXPECT_EQ(FatalMessage(run.err), c.message) << run.err;
  }
  if (!c.contacts) {
    EXPECT_THAT(site.server.Requests(), IsEmpty());
  }
  EXPECT_THAT(Sandbox::Files(box.Work()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    SeasonRun, SeasonRefusal,
    ::testing::Values(
        RefusalCase{"no_show", {"-season", "2"}, 2, "", false},
        RefusalCase{"with_episode",
                    {"-season", "2", "demo-show", "1"},
                    2,
                    "-season takes a show and no episode",
                    false},
        RefusalCase{"with_out",
                    {"-season", "2", "-out", "x", "demo-show"},
                    2,
                    "-out cannot be used with -season",
                    false},
        RefusalCase{"with_address",
                    {"-season", "2", kBaseUrl + "/shows/demo-show/videos/official/fog-bank"},
                    2,
                    "-season takes a show slug or id, not an address",
                    false},
        RefusalCase{"bad_value",
                    {"-season", "second", "demo-show"},
                    2,
                    "invalid value \"second\" for flag -season: parse error",
                    false},
        RefusalCase{"season_not_in_show",
                    {"-season", "9", "demo-show"},
                    1,
                    "Season 9 of demo-show has no episodes",
                    true},
        RefusalCase{"show_without_episodes",
                    {"-season", "all", "empty-show"},
                    1,
                    "empty-show has no episodes",
                    true},
        RefusalCase{
            "unknown_show", {"-season", "1", "no-such-show"}, 1, "get series: Not found", true},
        RefusalCase{
            "login_refused",
            {"-email", "demo@example.com", "-password", "wrong", "-season", "1", "demo-show"},
            1,
            "login: Login fail",
            true}),
    ::testing::PrintToStringParamName());

// The listing reads every page first; its first error ends it, and nothing is downloaded.
TEST(SeasonRun, AnEpisodePageThatFailsEndsTheListing) {
  DemoSite site;
  Sandbox box;
  const std::string page = "/shows/demo-show/videos/official/half-tide";
  site.server.On("GET", page, [](const SeenRequest&, httplib::Response& res) { res.status = 500; });

  const ProcessResult run = site.Run(box, {"download", "-season", "2", "demo-show"});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(FatalMessage(run.err),
            "get episodes: playersData: got status code 500 from " + kBaseUrl + page)
      << run.err;
  EXPECT_EQ(site.SegmentGets(ReadDemoStream(kStreamDir, kDemoSubVideo, 1500)), 0);
  EXPECT_THAT(Sandbox::Files(box.Work()), IsEmpty());
}

// Ctrl-C or a polite kill stops the whole command: the current episode keeps its parts, the
// run ends as killed by the signal, and no summary is printed.
struct InterruptCase {
  const char* name;
  int signal;
  friend void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }
};

class InterruptedSeason : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(InterruptedSeason, StopsTheWholeCommand) {
  const InterruptCase& c = GetParam();
  DemoSite site(SlowScenario(std::chrono::milliseconds(400)));
  Sandbox box;
  const std::string first = "s1e1 - First Light [SD][sub]";
  const fs::path record = box.PartDir() / (first + ".mp4.ts.parts");

  ChildProcess child = site.Start(box, {"download", "-season", "1", "demo-show"});
  child.WaitUntil([&] {  // the first finished part
    std::ifstream in(record);
    std::string format;
    std::string index;
    return std::getline(in, format) && std::getline(in, index);
  });
  child.Kill(c.signal);
  const ProcessResult stopped = child.Wait();

  ASSERT_EQ(stopped.termSignal, c.signal) << stopped.out << stopped.err;
  EXPECT_EQ(FatalMessage(stopped.err), "download interrupted: its finished parts are in " +
                                           box.PartDir().string() +
                                           "; run the same command again to resume")
      << stopped.err;
  EXPECT_THAT(stopped.out, ::testing::Not(::testing::HasSubstr("Season 1:")));
  EXPECT_THAT(stopped.out, ::testing::Not(::testing::HasSubstr("Who? Me")));
  EXPECT_THAT(Sandbox::Files(box.Work()), IsEmpty());
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::Contains(first + ".mp4.ts.parts"));
}

INSTANTIATE_TEST_SUITE_P(SeasonRun, InterruptedSeason,
                         ::testing::Values(InterruptCase{"sigint", SIGINT},
                                           InterruptCase{"sigterm", SIGTERM}),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
