// SPDX-License-Identifier: MIT
// The download command's parts across runs: reused, left by a killed or interrupted run, locked
// by a run still going; run as the built program against the replica.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/download_fixture.h"
#include "support/child_process.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

namespace fs = std::filesystem;

// Parts an earlier run left: complete ones are taken after one HEAD and no GET, a short one is
// fetched again, a missing one fetched.
TEST(DownloadRun, ReusesCompletePartsOfAnEarlierRun) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const std::size_t count = stream.segments.size();
  ASSERT_GE(count, 4u);
  const std::size_t shortPart = 1;
  const std::size_t missingPart = count - 1;
  // As the program makes it: its parts are nobody else's business.
  fs::create_directories(box.PartDir());
  fs::permissions(box.PartDir(), fs::perms::owner_all);
  for (std::size_t i = 0; i < count; ++i) {
    if (i == missingPart) continue;
    std::string bytes = stream.segments[i];
    if (i == shortPart) bytes.resize(bytes.size() / 2);
    WriteFile(box.PartDir() / (kFirstLight + ".mp4.ts.part" + std::to_string(i)), bytes);
  }

  const ProcessResult run = site.Run(box, {"download", "-threads", "2", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  ExpectDownloadedOutput(run.out, kFirstLight, stream.TotalSize());
  EXPECT_TRUE(ReadFile(box.Work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& path = stream.segmentPaths[i];
    const bool reused = i != shortPart && i != missingPart;
    // One HEAD measures the stream, and that length decides whether a part is complete.
    EXPECT_EQ(site.Heads(path), 1) << path;
    EXPECT_EQ(site.Gets(path), reused ? 0 : 1) << path;
  }
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::IsEmpty());
}

// Killed in the middle of a download, the program leaves its parts; the next run takes the
// complete ones and finishes the file.
TEST(DownloadRun, KilledRunIsFinishedByTheNextOne) {
  DemoSite slowSite(SlowScenario(std::chrono::milliseconds(400)));
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  // One worker: once the first part is complete the rest of the run is seconds away, so the
  // kill surely lands in the middle.
  const std::vector<std::string> killedArgs{"download", "-threads", "1", "demo-show", "1"};
  const auto partPath = [&](std::size_t i) {
    return box.PartDir() / (kFirstLight + ".mp4.ts.part" + std::to_string(i));
  };
  // What the run has recorded as complete: a part whose last byte is written but that is not
  // recorded yet counts as missing.
  const fs::path record = box.PartDir() / (kFirstLight + ".mp4.ts.parts");
  const auto completeParts = [&] {
    std::vector<std::size_t> complete;
    for (std::size_t index : RecordedParts(record)) {
      std::error_code error;
      if (fs::file_size(partPath(index), error) == stream.segments[index].size()) {
        complete.push_back(index);
      }
    }
    return complete;
  };

  {
    ChildProcess child = slowSite.Start(box, killedArgs);
    child.WaitUntil([&] { return !completeParts().empty(); });  // the first finished part
    child.Kill(SIGKILL);
    const ProcessResult killed = child.Wait();
    ASSERT_EQ(killed.termSignal, SIGKILL) << killed.out << killed.err;
  }
  const std::vector<std::size_t> leftOver = completeParts();
  ASSERT_FALSE(leftOver.empty());
  ASSERT_LT(leftOver.size(), stream.segments.size());
  // Nothing but the lock file beside the output, which holds no lock once the run is gone.
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::IsSubsetOf({kFirstLight + ".mp4.ts.lock"}));

  DemoSite site;
  const ProcessResult run = site.Run(box, {"download", "-threads", "4", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  ExpectDownloadedOutput(run.out, kFirstLight, stream.TotalSize());
  EXPECT_TRUE(ReadFile(box.Work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  for (std::size_t i : leftOver) EXPECT_EQ(site.Gets(stream.segmentPaths[i]), 0) << i;
  EXPECT_EQ(site.SegmentGets(stream), static_cast<int>(stream.segments.size() - leftOver.size()));
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::IsEmpty());
}

struct InterruptCase {
  const char* name;
  int signal;
  friend void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }
};

class InterruptedDownload : public ::testing::TestWithParam<InterruptCase> {};

// Ctrl-C or a polite kill in the middle: the transfers stop, the recorded parts stay, one
// line says where they are, and the run ends as killed by that signal, as a shell expects.
// The next run fetches only what was not recorded as finished.
TEST_P(InterruptedDownload, SaysWhereThePartsAreAndTheNextRunResumes) {
  const InterruptCase& c = GetParam();
  DemoSite slowSite(SlowScenario(std::chrono::milliseconds(400)));
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const std::vector<std::string> args{"download", "-threads", "2", "demo-show", "1"};
  const fs::path record = box.PartDir() / (kFirstLight + ".mp4.ts.parts");
  const auto recorded = [&] { return RecordedParts(record); };

  ProcessResult stopped;
  {
    ChildProcess child = slowSite.Start(box, args);
    child.WaitUntil([&] { return !recorded().empty(); });  // the first finished part
    child.Kill(c.signal);
    stopped = child.Wait();
  }

  ASSERT_EQ(stopped.termSignal, c.signal) << stopped.out << stopped.err;
  EXPECT_EQ(FatalMessage(stopped.err), "download interrupted: its finished parts are in " +
                                           box.PartDir().string() +
                                           "; run the same command again to resume")
      << stopped.err;
  // The progress line is ended, as for any failed download.
  const std::vector<std::string> lines = TerminalLines(stopped.out);
  ASSERT_EQ(lines.size(), 4u) << stopped.out;
  EXPECT_EQ(lines[0], "Downloading First Light Season - 1 Episode 1");
  EXPECT_EQ(lines[1], "Saving to: " + kFirstLight);
  EXPECT_TRUE(stopped.out.ends_with("\n")) << stopped.out;
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::IsEmpty());

  const std::vector<std::size_t> finished = recorded();
  ASSERT_FALSE(finished.empty());
  ASSERT_LT(finished.size(), stream.segments.size());
  for (std::size_t i : finished) {
    const fs::path part = box.PartDir() / (kFirstLight + ".mp4.ts.part" + std::to_string(i));
    EXPECT_EQ(ReadFile(part), stream.segments[i]) << i;
  }

  DemoSite site;
  const ProcessResult rerun = site.Run(box, args);

  ASSERT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(rerun.err, "");
  ExpectDownloadedOutput(rerun.out, kFirstLight, stream.TotalSize());
  EXPECT_TRUE(ReadFile(box.Work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  for (std::size_t i : finished) EXPECT_EQ(site.Gets(stream.segmentPaths[i]), 0) << i;
  EXPECT_EQ(site.SegmentGets(stream), static_cast<int>(stream.segments.size() - finished.size()));
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(DownloadRun, InterruptedDownload,
                         ::testing::Values(InterruptCase{"sigint", SIGINT},
                                           InterruptCase{"sigterm", SIGTERM}),
                         ::testing::PrintToStringParamName());

// One run per output name: a second run for the same name stops at once and touches nothing,
// and the first one still finishes.
TEST(DownloadRun, ASecondRunForTheSameNameStopsAtOnce) {
  DemoSite site(SlowScenario(std::chrono::milliseconds(300)));
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const fs::path lock = box.PartDir() / (kFirstLight + ".mp4.ts.lock");
  ChildProcess first = site.Start(box, {"download", "-threads", "1", "demo-show", "1"});
  first.WaitUntil([&] { return fs::exists(lock); });
  ASSERT_TRUE(fs::exists(lock));
  const std::vector<std::string> partsBefore = Sandbox::Files(box.PartDir());

  const ProcessResult second = site.Run(box, {"download", "-threads", "4", "demo-show", "1"});

  ExpectSecondRunRefused(second, first, site, box, stream);
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::IsEmpty());
}

// Sub and dub saved under one name: the parts of an interrupted sub run are never mixed into
// the dub video, though they have the same names and sizes.
TEST(DownloadRun, PartsOfAnotherVideoUnderTheSameNameAreNotReused) {
  Sandbox box;
  const fs::path record = box.PartDir() / "episode.mp4.ts.parts";
  {
    DemoSite slowSite(SlowScenario(std::chrono::milliseconds(300)));
    ChildProcess child =
        slowSite.Start(box, {"download", "-threads", "1", "-out", "episode", "demo-show", "1"});
    child.WaitUntil([&] { return fs::exists(record); });
    child.Kill(SIGKILL);
    child.Wait();
  }
  ASSERT_TRUE(fs::exists(record));

  DemoSite site;
  const ProcessResult run =
      site.Run(box, {"download", "-language", "dub", "-out", "episode", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  const DemoStream dub = ReadDemoStream(kStreamDir, kDemoDubVideo, 1500);
  EXPECT_TRUE(ReadFile(box.Work() / "episode.mp4.ts") == dub.Joined());
  EXPECT_EQ(site.SegmentGets(dub), static_cast<int>(dub.segments.size()));
}

}  // namespace
}  // namespace brelvantis::testing
