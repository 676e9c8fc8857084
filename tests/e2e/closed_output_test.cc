// SPDX-License-Identifier: MIT
// A download whose reader of standard output goes away (as "| head -1" does once it has its
// line), run as the built program against the replica.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "support/child_process.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

struct ClosedOutputCase {
  const char* name;
  std::vector<std::string> args;   // after "download"
  std::vector<std::string> names;  // the outputs saved, without extension
  friend void PrintTo(const ClosedOutputCase& c, std::ostream* os) { *os << c.name; }
};

class ClosedOutput : public ::testing::TestWithParam<ClosedOutputCase> {};

// The pipe is closed after the first bytes, while segments are still coming: the run goes on to
// the end, saves every file whole, is ended by no signal, writes nothing to standard error and
// ends with the status of its outcome.
TEST_P(ClosedOutput, TheDownloadOutlivesItsReader) {
  const ClosedOutputCase& c = GetParam();
  DemoScenario slow = E2eScenario();
  slow.segmentDelay = std::chrono::milliseconds(100);
  DemoSite site(slow);
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  std::vector<std::string> args{"download"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  ChildProcess child(BRELVANTIS_BIN, args, site.Options(box), box.root.string(),
                     ChildProcess::Stdout::kPipe);
  const std::string first = child.ReadOut(1);
  ASSERT_FALSE(first.empty());
  child.CloseOut();
  // Still fetching when its reader went away, so later writes meet a pipe without reader.
  ASSERT_LT(site.SegmentGets(stream), static_cast<int>(stream.segments.size() * c.names.size()));
  const ProcessResult run = child.Wait();

  EXPECT_EQ(run.termSignal, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  std::vector<std::string> files;
  for (const std::string& name : c.names) {
    files.push_back(name + ".mp4.ts");
    EXPECT_TRUE(ReadFile(box.Work() / (name + ".mp4.ts")) == stream.Joined()) << name;
  }
  EXPECT_EQ(Sandbox::Files(box.Work()), files);
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Download, ClosedOutput,
    ::testing::Values(
        ClosedOutputCase{"one_episode", {"demo-show", "1"}, {"s1e1 - First Light [SD][sub]"}},
        ClosedOutputCase{"a_season",
                         {"-threads", "2", "-season", "2", "demo-show"},
                         {"s2e1 - Fog Bank [SD][sub]", "s2e1.5 - Half Tide [SD][sub]",
                          "s2e2 - Spring Tide [SD][sub]"}}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
