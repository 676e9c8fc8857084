// SPDX-License-Identifier: MIT
// Stopping a download whose standard output nobody reads, run as the built program.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/demo_site.h"
#include "support/child_process.h"

namespace brelvantis::testing {
namespace {

struct StopCase {
  const char* name;
  int first;
  int second;
  friend void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }
};

class StopWithBlockedOutput : public ::testing::TestWithParam<StopCase> {};

// Standard output is a full pipe (a pager nobody scrolls) while the workers report progress:
// the second signal still ends the process at once, as killed by it.
TEST_P(StopWithBlockedOutput, SecondSignalEndsTheProcess) {
  const StopCase& c = GetParam();
  DemoSite site(SlowScenario(std::chrono::milliseconds(400)));
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const std::vector<std::string> args{"download", "-threads", "2", "demo-show", "1"};

  ChildProcess child = site.Start(box, args, ChildProcess::Stdout::kFullPipe);
  child.WaitUntil([&] { return site.SegmentGets(stream) > 0; });
  // The first half of a segment comes at once, the rest 400 ms later: in between the workers
  // report what they got, into the full pipe.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(child.Running()) << child.Wait().err;
  child.Kill(c.first);
  // Two signals of one kind that are both pending count once: let the first be taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  child.Kill(c.second);

  // Generous, so a loaded machine does not fail it: a run that ignores the signal never ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (child.Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(child.Running()) << "still running 5 s after the second signal";
  const ProcessResult ended = child.Wait();
  EXPECT_EQ(ended.termSignal, c.second) << ended.err;
}

INSTANTIATE_TEST_SUITE_P(Stop, StopWithBlockedOutput,
                         ::testing::Values(StopCase{"sigint_twice", SIGINT, SIGINT},
                                           StopCase{"sigterm_then_sigint", SIGTERM, SIGINT}),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
