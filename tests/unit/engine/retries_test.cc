// SPDX-License-Identifier: MIT
// With a retry policy, the stream's requests (playlist, sizes, segments) that fail transiently
// are made again, up to the policy's count, and nothing else is; without one, none is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "engine/part_sink.h"
#include "engine/segment_fetch.h"
#include "unit/engine/download_fixture.h"

namespace brelvantis::engine {
namespace {

using brelvantis::testing::CutFault;
using brelvantis::testing::InjectedFault;
using brelvantis::testing::ResetFault;
using brelvantis::testing::StatusFault;
using std::chrono::milliseconds;
using testing::DownloadTest;
using testing::FilesIn;
using ::testing::HasSubstr;
using testing::Progress;
using testing::ReadFile;

enum class Request { kPlaylist, kHead, kSegment };

struct RetryCase {
  const char* name;
  Request request;
  InjectedFault fault;
  int times;                        // requests that meet the fault
  int retries;                      // the policy's count
  const char* error;                // "" for success, else part of the error
  int requests;                     // of that kind, to that address, in all
  std::vector<milliseconds> waits;  // asked for, in order; empty: not checked
  friend void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
};

// Records the waits asked for instead of waiting.
struct Waits {
  std::mutex mutex;
  std::vector<milliseconds> asked;
  http::RetryPolicy Policy(int retries) {
    http::RetryPolicy policy{.retries = retries};
    policy.waits.sleep = [this](milliseconds wait, const std::stop_token&) {
      std::lock_guard lock(mutex);
      asked.push_back(wait);
      return true;
    };
    return policy;
  }
};

class StreamRetries : public DownloadTest, public ::testing::WithParamInterface<RetryCase> {
 protected:
  std::string path(Request request) const {
    switch (request) {
      case Request::kPlaylist:
        return cdn->PlaylistPath();
      case Request::kHead:
      case Request::kSegment:
        break;
    }
    return cdn->SegmentPath(1);
  }
};

// The whole run as the download command makes it: playlist, sizes, segments.
TEST_P(StreamRetries, TriesAgainOnlyWhatIsTransientAndOnlyAsOftenAsAsked) {
  const RetryCase& c = GetParam();
  Serve({3000, 70000, 5000});
  const std::string method = c.request == Request::kHead ? "HEAD" : "GET";
  server.FailNext(method, path(c.request), c.times, c.fault);
  Waits waits;
  Progress progress;
  std::atomic<int64_t> peak{0};
  std::atomic<int64_t> running{0};
  auto onBytes = [&](int32_t n) {
    progress.Callback()(n);
    const int64_t now = running += n;
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  };

  Result<void> outcome = [&]() -> Result<void> {
    Result<std::shared_ptr<M3u8>> m3u8 =
        New(client, cdn->PlaylistUrl(), {}, waits.Policy(c.retries));
    if (!m3u8) return Forward(m3u8.error());
    Result<int64_t> total = (*m3u8)->GetTotalSize();
    if (!total) return Forward(total.error());
    return (*m3u8)->Download(scratch.Root(), "video", 2, onBytes, scratch.Work());
  }();

  if (*c.error == '\0') {
    ASSERT_TRUE(outcome) << outcome.error().message();
    EXPECT_TRUE(ReadFile(scratch.Path(testing::OutputName("video"))) == cdn->Joined());
    // Every byte counted once, and the count never ran past the stream.
    EXPECT_EQ(progress.sum.load(), cdn->TotalSize());
    EXPECT_LE(peak.load(), cdn->TotalSize());
  } else {
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().message(), HasSubstr(c.error));
  }
  EXPECT_EQ(server.Count(method, path(c.request)), c.requests);
  if (!c.waits.empty()) {
    EXPECT_EQ(waits.asked, c.waits);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Engine, StreamRetries,
    ::testing::Values(
        // Without retries, today's outcome: the first failure ends the run.
        RetryCase{
            "segment_reset_no_retries", Request::kSegment, ResetFault(), 1, 0, "GET http", 1, {}},
        RetryCase{
            "segment_reset_twice_two_retries", Request::kSegment, ResetFault(), 2, 2, "", 3, {}},
        // A body without a length that ends short of the measured one, as a reset does.
        RetryCase{"segment_cut_short_no_retries",
                  Request::kSegment,
                  CutFault(1000),
                  1,
                  0,
                  "fragment 1: got 1000 bytes, want 70000",
                  1,
                  {}},
        RetryCase{"segment_cut_short_twice_two_retries",
                  Request::kSegment,
                  CutFault(1000),
                  2,
                  2,
                  "",
                  3,
                  {}},
        RetryCase{"segment_busy_thrice_two_retries",
                  Request::kSegment,
                  StatusFault(503),
                  3,
                  2,
                  "fragment 1: got status code 503",
                  3,
                  {}},
        RetryCase{"segment_busy_retry_after",
                  Request::kSegment,
                  StatusFault(503, "3"),
                  2,
                  2,
                  "",
                  3,
                  {milliseconds(3000), milliseconds(3000)}},
        RetryCase{"segment_busy_retry_after_too_long",
                  Request::kSegment,
                  StatusFault(503, "120"),
                  1,
                  5,
                  "the server asks to wait 120 s",
                  1,
                  {}},
        RetryCase{
            "segment_too_many_requests", Request::kSegment, StatusFault(429), 1, 1, "", 2, {}},
        RetryCase{"segment_not_found_never_retried",
                  Request::kSegment,
                  StatusFault(404),
                  1,
                  3,
                  "fragment 1: got status code 404",
                  1,
                  {}},
        RetryCase{"head_busy_twice_two_retries", Request::kHead, StatusFault(503), 2, 2, "", 3, {}},
        RetryCase{
            "head_timeout_status_one_retry", Request::kHead, StatusFault(408), 1, 1, "", 2, {}},
        RetryCase{"playlist_busy_no_retries",
                  Request::kPlaylist,
                  StatusFault(503),
                  1,
                  0,
                  "Not m3u8 playlist",
                  1,
                  {}},
        RetryCase{"playlist_busy_one_retry", Request::kPlaylist, StatusFault(503), 1, 1, "", 2, {}},
        // After the last try the reply is taken as it is.
        RetryCase{"playlist_busy_past_the_tries",
                  Request::kPlaylist,
                  StatusFault(502),
                  3,
                  2,
                  "Not m3u8 playlist",
                  3,
                  {}},
        RetryCase{"playlist_reset_one_retry", Request::kPlaylist, ResetFault(), 1, 1, "", 2, {}}),
    ::testing::PrintToStringParamName());

// The size pass tells each round of HEADs it makes again, and a segment GET each of its own
// retries, before the wait: how many requests or which one, why, and which try follows.
TEST_F(DownloadTest, EachRetryIsToldBeforeItsWait) {
  Serve({3000, 70000, 5000});
  server.FailNext("HEAD", cdn->SegmentPath(1), 2, StatusFault(503));
  server.FailNext("GET", cdn->SegmentPath(2), 1, StatusFault(503));
  Waits waits;
  http::RetryPolicy policy = waits.Policy(2);
  std::mutex mutex;
  std::vector<std::string> told;
  policy.onRetryRound = [&](const http::RetryRoundNotice& round) {
    std::lock_guard lock(mutex);
    told.push_back(std::string(round.method) + " x" + std::to_string(round.requests) + " try " +
                   std::to_string(round.step.number) + "/" + std::to_string(round.step.total));
  };
  policy.onRetry = [&](const http::RetryNotice& notice) {
    std::lock_guard lock(mutex);
    told.push_back(std::string(notice.method) + " " + std::string(notice.url) + " " +
                   std::to_string(notice.status) + " (" +
                   (notice.failure ? notice.failure->message() : "") + ") try " +
                   std::to_string(notice.step.number) + "/" + std::to_string(notice.step.total));
  };
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, cdn->PlaylistUrl(), {}, policy);
  ASSERT_TRUE(m3u8) << m3u8.error().message();
  Progress progress;

  ASSERT_TRUE((*m3u8)->GetTotalSize());
  Result<void> done =
      (*m3u8)->Download(scratch.Root(), "video", 1, progress.Callback(), scratch.Work());

  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(told,
            (std::vector<std::string>{
                "HEAD x1 try 2/3",
                "HEAD x1 try 3/3",
                "GET " + cdn->SegmentUrl(2) + " 503 (fragment 2: got status code 503) try 2/3",
            }));
}

// Waits double from the first, never beyond the longest, each shortened by at most a quarter.
TEST(Retrier, WaitsDoubleUpToTheLongest) {
  Waits waits;
  http::RetryPolicy policy = waits.Policy(7);
  http::Retrier retrier(policy);
  const Error failure("GET x: reset", http::Transient());
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(retrier.Again(failure).value());
  EXPECT_FALSE(retrier.Again(failure).value());  // no try left
  const std::vector<long> nominal{500, 1000, 2000, 4000, 8000, 10000, 10000};
  ASSERT_EQ(waits.asked.size(), nominal.size());
  for (std::size_t i = 0; i < nominal.size(); ++i) {
    EXPECT_LE(waits.asked[i].count(), nominal[i]) << i;
    EXPECT_GE(waits.asked[i].count(), nominal[i] * 3 / 4) << i;
  }
}

// A wait ends as soon as stop is requested, and the request then ends as cancelled.
TEST(Retrier, AStopEndsTheWaitAtOnce) {
  http::RetryPolicy policy{.retries = 1};
  policy.waits.first = std::chrono::hours(1);
  std::stop_source stop;
  http::Retrier retrier(policy, stop.get_token());
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    stop.request_stop();
  });
  Result<bool> again = retrier.Again(Error("GET x: reset", http::Transient()));
  stopper.join();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(Cancelled()));
}

// A try that failed is taken back from the progress before the next one, and the part starts
// afresh.
TEST_F(DownloadTest, ARetriedSegmentTakesItsBytesBack) {
  Serve({200000});
  // Several pieces into the part before the reset.
  server.FailNext("GET", cdn->SegmentPath(0), 1, ResetFault(100000));
  Waits waits;
  const http::RetryPolicy policy = waits.Policy(1);
  std::vector<int32_t> reports;
  std::function<void(int32_t)> onBytes = [&](int32_t n) { reports.push_back(n); };
  std::vector<char> buffer(1024);
  Result<WorkDir> dir = WorkDir::Open(scratch.Work());
  ASSERT_TRUE(dir) << dir.error().message();
  PartSink sink(*dir, "part", 0, 200000, onBytes, buffer);
  fragment frag{10, cdn->SegmentUrl(0)};

  Result<int64_t> saved = SavePart(frag, client, sink, policy);

  ASSERT_TRUE(saved) << saved.error().message();
  ASSERT_TRUE(sink.Close());
  EXPECT_EQ(ReadFile(scratch.Work() + "/part"), cdn->Segment(0));
  const auto takenBack =
      std::find_if(reports.begin(), reports.end(), [](int32_t n) { return n < 0; });
  ASSERT_NE(takenBack, reports.end());
  int64_t before = 0;
  for (auto it = reports.begin(); it != takenBack; ++it) before += *it;
  EXPECT_EQ(*takenBack, -before);
  int64_t sum = 0;
  for (int32_t n : reports) sum += n;
  EXPECT_EQ(sum, 200000);
}

// A download told no lengths measures each part an earlier run left with a HEAD; a HEAD that
// fails transiently is tried again as the GETs are, so the part is still reused.
TEST_F(DownloadTest, TheHeadThatMeasuresALeftPartIsTriedAgain) {
  Serve({3000, 70000, 5000});
  {
    // An earlier run stopped once its join took the first part: the others stay, recorded.
    std::stop_source stop;
    std::shared_ptr<M3u8> first = Playlist();
    first->onPartJoined = [&](int32_t) { stop.request_stop(); };
    Progress progress;
    ASSERT_FALSE(first->Download(scratch.Root(), "video", 2, progress.Callback(), scratch.Work(),
                                 stop.get_token()));
  }
  server.ClearRequests();
  server.FailNext("HEAD", cdn->SegmentPath(1), 1, StatusFault(503));
  Waits waits;
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, cdn->PlaylistUrl(), {}, waits.Policy(1));
  ASSERT_TRUE(m3u8) << m3u8.error().message();
  Progress progress;

  Result<void> done =
      (*m3u8)->Download(scratch.Root(), "video", 2, progress.Callback(), scratch.Work());

  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(scratch.Path(testing::OutputName("video"))) == cdn->Joined());
  EXPECT_EQ(server.Count("HEAD", cdn->SegmentPath(1)), 2);
  EXPECT_EQ(cdn->TotalGets(), 0) << "every part was reused";
}

}  // namespace
}  // namespace brelvantis::engine
