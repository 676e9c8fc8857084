// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/client.h"
#include "support/cdn_replica.h"
#include "support/replica_server.h"

namespace brelvantis::http {
namespace {

using brelvantis::testing::CdnReplica;
using brelvantis::testing::ReplicaServer;
using brelvantis::testing::SeenRequest;
using brelvantis::testing::SegmentFaults;
using Clock = std::chrono::steady_clock;

// Long enough for a loaded machine under a sanitizer, far shorter than anything a silent
// server would give: libcurl itself only looks at a quiet transfer about once a second.
constexpr auto kPrompt = std::chrono::milliseconds(500);
// How long a held request has been quiet when the stop comes: past libcurl's early wake-ups
// (its first 200 ms have timers of their own), so only a prompt cancellation passes.
constexpr auto kQuietWait = std::chrono::milliseconds(300);

enum class Via { kGet, kPost, kHead, kHeadEach };

struct CancelCase {
  const char* name;
  Via via;
  const char* method;
  friend void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }
};

Result<void> run(Client& client, Via via, const std::string& url, std::stop_token stop) {
  Result<Response> reply = Fail("not run");
  switch (via) {
    case Via::kGet:
      reply = client.Get(url, {}, stop);
      break;
    case Via::kPost:
      reply = client.PostForm(url, {{"k", "v"}}, {}, stop);
      break;
    case Via::kHead:
      reply = client.Head(url, stop);
      break;
    case Via::kHeadEach:
      return client.HeadEach(
          {url, url, url}, 8, [](std::size_t, const Response&) { return Result<void>{}; }, stop);
  }
  if (!reply) return std::unexpected(reply.error());
  return {};
}

class CancelTest : public ::testing::TestWithParam<CancelCase> {
 protected:
  ReplicaServer server;
  Client client{ClientOptions{.keepCookies = true}};
  std::string url(const std::string& path) { return server.Origin() + path; }
};

// A request waiting on a server that took it and says nothing ends as soon as stop is
// requested, with an error of its own that callers can tell from a failure.
TEST_P(CancelTest, AHeldRequestEndsAtOnce) {
  const CancelCase& c = GetParam();
  server.Hold(c.method, "/held");
  std::stop_source stop;
  Clock::time_point stopped;
  std::jthread stopper([&] {
    if (server.WaitUntilHolding(1)) std::this_thread::sleep_for(kQuietWait);
    stopped = Clock::now();
    stop.request_stop();
  });
  Result<void> result = run(client, c.via, url("/held?token=secret"), stop.get_token());
  const Clock::time_point returned = Clock::now();
  stopper.join();

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(Cancelled())) << result.error().message();
  EXPECT_EQ(result.error().message(), std::string(c.method) + " " + url("/held") + ": cancelled");
  EXPECT_LT(returned - stopped, kPrompt);
}

// A stop requested before the call makes no request at all.
TEST_P(CancelTest, AStopRequestedBeforehandSendsNothing) {
  const CancelCase& c = GetParam();
  server.On(c.method, "/page",
            [](const SeenRequest&, httplib::Response& res) { res.status = 200; });
  std::stop_source stop;
  stop.request_stop();
  Result<void> result = run(client, c.via, url("/page"), stop.get_token());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(Cancelled())) << result.error().message();
  EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Http, CancelTest,
                         ::testing::Values(CancelCase{"get", Via::kGet, "GET"},
                                           CancelCase{"post", Via::kPost, "POST"},
                                           CancelCase{"head", Via::kHead, "HEAD"},
                                           CancelCase{"head_each", Via::kHeadEach, "HEAD"}),
                         ::testing::PrintToStringParamName());

// A body that stops coming halfway: the bytes that came are delivered, then the stop ends
// the transfer; the client's next request works as before.
TEST(HttpCancel, MidBodyTransferEndsAtOnce) {
  ReplicaServer server;
  CdnReplica cdn(server, CdnReplica::Segments({400000}));
  SegmentFaults stall = testing::BodyFault(SegmentFaults::Body::kStall);
  stall.stallAfterBytes = 100000;
  cdn.SetFaults(0, stall);
  Client client;

  std::stop_source stop;
  Clock::time_point stopped;
  std::size_t received = 0;
  BodyHandler body{nullptr, [&](std::string_view chunk) -> Result<bool> {
                     received += chunk.size();
                     if (received >= 100000 && !stop.stop_requested()) {
                       stopped = Clock::now();
                       stop.request_stop();  // from the transfer's own thread, as a worker would
                     }
                     return true;
                   }};
  Result<Response> reply = client.Get(cdn.SegmentUrl(0), body, stop.get_token());
  const Clock::time_point returned = Clock::now();
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().Is(Cancelled())) << reply.error().message();
  EXPECT_EQ(received, 100000u);
  EXPECT_LT(returned - stopped, kPrompt);

  cdn.SetFaults(0, SegmentFaults{});
  std::string whole;
  ASSERT_TRUE(client.Get(cdn.SegmentUrl(0), BodyHandler{nullptr, [&](std::string_view chunk) {
                                                          whole.append(chunk);
                                                          return Result<bool>(true);
                                                        }}));
  EXPECT_EQ(whole, cdn.Segment(0));
}

// Among many HEADs, some answered and some held, a stop ends the batch at once.
TEST(HttpCancel, HeadEachWithSomeAddressesHeld) {
  ReplicaServer server;
  server.OnPrefix("HEAD", "/seg/", [](const SeenRequest&, httplib::Response& res) {
    res.status = 200;
    res.set_header("Content-Length", "1");
  });
  server.Hold("HEAD", "/seg/5");
  server.Hold("HEAD", "/seg/17");
  std::vector<std::string> addresses;
  for (int i = 0; i < 40; ++i) addresses.push_back(server.Origin() + "/seg/" + std::to_string(i));
  const std::vector<std::string_view> urls(addresses.begin(), addresses.end());
  Client client;

  std::stop_source stop;
  Clock::time_point stopped;
  std::jthread stopper([&] {
    if (server.WaitUntilHolding(2)) std::this_thread::sleep_for(kQuietWait);
    stopped = Clock::now();
    stop.request_stop();
  });
  int answered = 0;
  Result<void> all = client.HeadEach(
      urls, 8,
      [&](std::size_t, const Response&) {
        ++answered;
        return Result<void>{};
      },
      stop.get_token());
  const Clock::time_point returned = Clock::now();
  stopper.join();
  ASSERT_FALSE(all);
  EXPECT_TRUE(all.error().Is(Cancelled())) << all.error().message();
  EXPECT_LE(answered, 38);
  EXPECT_LT(returned - stopped, kPrompt);
}

}  // namespace
}  // namespace brelvantis::http
