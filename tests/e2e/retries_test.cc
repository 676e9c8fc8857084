// SPDX-License-Identifier: MIT
// -retries through the built program: a segment that fails transiently is fetched again, its
// failed try taken back from the progress line, until the tries run out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/download_fixture.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

struct RetriesCase {
  const char* name;
  InjectedFault fault;
  int times;    // requests of the second segment that meet the fault
  int retries;  // -retries
  int status;
  std::string fatal;  // when status is 1
  int gets;           // GETs of the second segment
  friend void PrintTo(const RetriesCase& c, std::ostream* os) { *os << c.name; }
};

// Every percentage the line was drawn with, redraws included.
std::vector<double> drawnPercents(const std::string& out) {
  std::vector<double> percents;
  for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1)) {
    percents.push_back(std::strtod(out.c_str() + at + 1, nullptr));
  }
  return percents;
}

class RetriesRun : public ::testing::TestWithParam<RetriesCase> {};

TEST_P(RetriesRun, TriesTheSegmentAgainAsAsked) {
  const RetriesCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  ASSERT_GE(stream.segments.size(), 2u);
  site.server.FailNext("GET", stream.segmentPaths[1], c.times, c.fault);

  const ProcessResult run =
      site.Run(box, {"download", "-retries", std::to_string(c.retries), "demo-show", "1"});

  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_EQ(site.Gets(stream.segmentPaths[1]), c.gets);
  for (double percent : drawnPercents(run.out)) EXPECT_LE(percent, 100.0) << run.out;
  if (c.status == 0) {
    EXPECT_EQ(run.err, "");
    ExpectDownloadedOutput(run.out, kFirstLight, stream.TotalSize());
    EXPECT_TRUE(ReadFile(box.Work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  } else {
    EXPECT_EQ(FatalMessage(run.err), c.fatal) << run.err;
    EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    DownloadRun, RetriesRun,
    ::testing::Values(RetriesCase{"reset_twice_with_two_retries", ResetFault(1000), 2, 2, 0, "", 3},
                      // No length, and the connection closes early: short of the measured one.
                      RetriesCase{"cut_short_twice_with_two_retries", CutFault(1000), 2, 2, 0, "",
                                  3},
                      RetriesCase{"busy_twice_with_one_retry", StatusFault(503), 2, 1, 1,
                                  "download: fragment 1: got status code 503", 2}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
