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
  // Each try again is told first, one line before its wait.
  std::vector<std::string> errLines = TerminalLines(run.err);
  ASSERT_EQ(errLines.size(), static_cast<std::size_t>(c.gets - 1 + (c.status == 0 ? 0 : 1)))
      << run.err;
  for (int i = 0; i < c.gets - 1; ++i) {
    const std::optional<std::string> told = FatalMessage(errLines[i] + "\n");
    ASSERT_TRUE(told.has_value()) << errLines[i];
    EXPECT_TRUE(told->starts_with("retrying GET http://" + kCdnHost + stream.segmentPaths[1]))
        << *told;
  }
  if (c.status == 0) {
    ExpectDownloadedOutput(run.out, kFirstLight, stream.TotalSize());
    EXPECT_TRUE(ReadFile(box.Work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  } else {
    EXPECT_EQ(FatalMessage(errLines.back() + "\n"), c.fatal) << run.err;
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

// Each try again is told on standard error before its wait, as a fatal line is written, and
// -quiet keeps these lines: a page, a round of the size pass and a segment, each once.
TEST(RetriesTold, OneLineBeforeEachWait) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const std::string page = "/shows/demo-show/videos/official/first-light";
  site.server.FailNext("GET", page, 1, StatusFault(503, "1"));
  site.server.FailNext("HEAD", stream.segmentPaths[0], 1, StatusFault(502, "0"));
  site.server.FailNext("HEAD", stream.segmentPaths[2], 1, StatusFault(502, "0"));
  site.server.FailNext("GET", stream.segmentPaths[1], 1, StatusFault(429, "0"));

  const ProcessResult run =
      site.Run(box, {"download", "-quiet", "-retries", "2", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  const std::vector<std::string> lines = TerminalLines(run.err);
  ASSERT_EQ(lines.size(), 3u) << run.err;
  EXPECT_EQ(FatalMessage(lines[0] + "\n"),
            "retrying GET " + kBaseUrl + page + " in 1.0 s (try 2 of 3): 503");
  EXPECT_EQ(FatalMessage(lines[1] + "\n"), "retrying 2 HEAD requests in 0.0 s (try 2 of 3)");
  EXPECT_EQ(
      FatalMessage(lines[2] + "\n"),
      "retrying GET http://" + kCdnHost + stream.segmentPaths[1] + " in 0.0 s (try 2 of 3): 429");
  EXPECT_TRUE(ReadFile(box.Work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
}

// A request that fails without a reply is told by its error, with the address without its query.
TEST(RetriesTold, AFailureIsToldByItsError) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  site.server.FailNext("GET", stream.playlistPath, 1, ResetFault());

  const ProcessResult run = site.Run(box, {"download", "-mock", "-retries", "1", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  const std::optional<std::string> told = FatalMessage(run.err);
  ASSERT_TRUE(told.has_value()) << run.err;
  const std::string url = "http://" + kCdnHost + stream.playlistPath;
  EXPECT_TRUE(told->starts_with("retrying GET " + url + " in 0.")) << *told;
  EXPECT_THAT(*told, ::testing::MatchesRegex(".* s \\(try 2 of 2\\): GET " + url + ": .+"));
  EXPECT_THAT(*told, ::testing::Not(::testing::HasSubstr("?")));
}

}  // namespace
}  // namespace brelvantis::testing
