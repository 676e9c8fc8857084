// SPDX-License-Identifier: MIT
// SIGINT and SIGTERM while the program waits on the web site, run as the built program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "support/child_process.h"

namespace brelvantis::testing {
namespace {

struct LookupInterruptCase {
  const char* name;
  std::vector<std::string> args;
  int signal;
  friend void PrintTo(const LookupInterruptCase& c, std::ostream* os) { *os << c.name; }
};

class InterruptedLookup : public ::testing::TestWithParam<LookupInterruptCase> {};

// Before any transfer of the video there is nothing to keep and nothing to say: the signal
// ends the run at once, without waiting for the silent page (which would take the client's
// 60 s stall limit), and the process ends as killed by it.
TEST_P(InterruptedLookup, EndsAtOnceAsKilledBySignal) {
  const LookupInterruptCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  site.server.Hold("GET", "/frontend_api/getShow/brelvantis_website/demo-show");

  ProcessResult stopped;
  {
    ChildProcess child = site.Start(box, c.args);
    ASSERT_TRUE(site.server.WaitUntilHolding(1));
    child.Kill(c.signal);
    stopped = child.Wait();
  }
  site.server.ReleaseHeld();

  EXPECT_EQ(stopped.termSignal, c.signal) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.out, "");
  EXPECT_EQ(stopped.err, "");
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::IsEmpty());
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Interrupt, InterruptedLookup,
    ::testing::Values(
        LookupInterruptCase{"list_sigint", {"list", "demo-show"}, SIGINT},
        LookupInterruptCase{"list_sigterm", {"list", "demo-show"}, SIGTERM},
        LookupInterruptCase{"download_sigint", {"download", "demo-show", "1"}, SIGINT},
        LookupInterruptCase{"download_sigterm", {"download", "demo-show", "1"}, SIGTERM}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
