// SPDX-License-Identifier: MIT
// Runs of one output name with different working directories (another TMPDIR each), run as the
// built program against the replica: each joins into a temporary output of its own, which the
// other never continues nor deletes, and only one of them writes beside the output at a time.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/download_fixture.h"
#include "support/child_process.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

namespace fs = std::filesystem;

// The program's environment with its parts under tmpdir instead of the sandbox's TMPDIR.
RunOptions withTmpdir(RunOptions options, const fs::path& tmpdir) {
  fs::create_directories(tmpdir);
  for (auto& [name, value] : options.env) {
    if (name == "TMPDIR") value = tmpdir.string();
  }
  return options;
}

// Runs the program with args where no file may grow beyond maxFileBytes: the write that would
// grow the joined output past it kills the run (SIGXFSZ), in the middle of the join.
ProcessResult runKilledInTheJoin(const std::vector<std::string>& args, const RunOptions& options,
                                 int64_t maxFileBytes) {
  std::vector<std::string> limited{"--fsize=" + std::to_string(maxFileBytes), BRELVANTIS_BIN};
  limited.insert(limited.end(), args.begin(), args.end());
  return RunBinary(BRELVANTIS_PRLIMIT_BIN, limited, options);
}

// The files in dir whose names end in ".partial".
std::vector<std::string> temporaryOutputs(const fs::path& dir) {
  std::vector<std::string> found;
  for (const std::string& name : Sandbox::Files(dir)) {
    if (name.ends_with(".partial")) found.push_back(name);
  }
  return found;
}

// The sub video killed in its join with TMPDIR a, then the dub video under the same name killed
// in its join with TMPDIR b: the first one's temporary output, and the journal in a that vouches
// for it, must still go together when the first is run again.
TEST(PartialOutput, ARunWithAnotherWorkingDirectoryNeverTakesOrDeletesIt) {
  DemoSite site;
  Sandbox box;
  const DemoStream sub = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const DemoStream dub = ReadDemoStream(kStreamDir, kDemoDubVideo, 1500);
  // Past the largest segment, so every part is fetched whole; short of either video.
  constexpr int64_t kLimit = 500000;
  for (const std::string& segment : sub.segments) ASSERT_LT(segment.size(), kLimit);
  for (const std::string& segment : dub.segments) ASSERT_LT(segment.size(), kLimit);
  ASSERT_GT(sub.TotalSize(), kLimit);
  ASSERT_GT(dub.TotalSize(), kLimit);
  const RunOptions inA = withTmpdir(site.Options(box), box.root / "a");
  const RunOptions inB = withTmpdir(site.Options(box), box.root / "b");
  const std::vector<std::string> subArgs{"download", "-out", "episode", "demo-show", "1"};
  const std::vector<std::string> dubArgs{"download", "-out",      "episode", "-language",
                                         "dub",      "demo-show", "1"};

  const ProcessResult first = runKilledInTheJoin(subArgs, inA, kLimit);
  ASSERT_EQ(first.termSignal, SIGXFSZ) << first.err;
  const std::vector<std::string> firstJoin = temporaryOutputs(box.Work());
  ASSERT_EQ(firstJoin.size(), 1u);
  const std::string firstBytes = ReadFile(box.Work() / firstJoin[0]);
  ASSERT_TRUE(firstBytes == sub.Joined().substr(0, firstBytes.size()));

  const ProcessResult second = runKilledInTheJoin(dubArgs, inB, kLimit);
  ASSERT_EQ(second.termSignal, SIGXFSZ) << second.err;
  const std::vector<std::string> bothJoins = temporaryOutputs(box.Work());
  EXPECT_EQ(bothJoins.size(), 2u) << "each run joins into a file of its own";
  EXPECT_TRUE(ReadFile(box.Work() / firstJoin[0]) == firstBytes) << "the first join is as it was";
  std::string secondJoin = firstJoin[0];
  for (const std::string& name : bothJoins) {
    if (name != firstJoin[0]) secondJoin = name;
  }
  const std::string secondBytes = ReadFile(box.Work() / secondJoin);
  EXPECT_TRUE(secondBytes == dub.Joined().substr(0, secondBytes.size()));

  site.server.ClearRequests();
  const ProcessResult rerun = RunBrelvantis(subArgs, inA);
  ASSERT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_TRUE(ReadFile(box.Work() / "episode.mp4.ts") == sub.Joined());
  EXPECT_EQ(site.SegmentGets(sub), 0) << "every part was in the join or the working directory";
  // The other run's join is still its own, for it to continue.
  EXPECT_EQ(Sandbox::Files(box.Work()), (std::vector<std::string>{"episode.mp4.ts", secondJoin}));
  EXPECT_TRUE(fs::exists(box.Work() / secondJoin) &&
              ReadFile(box.Work() / secondJoin) == secondBytes);
  EXPECT_THAT(Sandbox::Files(box.root / "a" / ".brelvantis-ripper"), ::testing::IsEmpty());
}

// While one run downloads an output name, a run of that name into the same directory stops at
// once, whatever its working directory, and fetches nothing.
TEST(PartialOutput, ARunWithAnotherWorkingDirectoryWaitsForTheOutputsLock) {
  DemoScenario slow = E2eScenario();
  slow.segmentDelay = std::chrono::milliseconds(300);
  DemoSite site(slow);
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const fs::path record = box.PartDir() / (kFirstLight + ".mp4.ts.parts");
  ChildProcess first(BRELVANTIS_BIN, {"download", "-threads", "1", "demo-show", "1"},
                     site.Options(box), box.root.string());
  // Its first part is in: it has taken its locks, and has most of its work before it.
  first.WaitUntil([&] { return !RecordedParts(record).empty(); });
  ASSERT_FALSE(RecordedParts(record).empty());

  const ProcessResult second = RunBrelvantis({"download", "-threads", "4", "demo-show", "1"},
                                             withTmpdir(site.Options(box), box.root / "b"));

  ExpectSecondRunRefused(second, first, site, box, stream);
  EXPECT_EQ(Sandbox::Files(box.Work()), std::vector<std::string>{kFirstLight + ".mp4.ts"});
  EXPECT_THAT(Sandbox::Files(box.root / "b" / ".brelvantis-ripper"), ::testing::IsEmpty());
}

}  // namespace
}  // namespace brelvantis::testing
