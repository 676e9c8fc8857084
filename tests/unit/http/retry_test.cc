// SPDX-License-Identifier: MIT
#include "http/retry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "http/client.h"
#include "support/replica_server.h"

namespace brelvantis::http {
namespace {

using brelvantis::testing::ReplicaServer;
using brelvantis::testing::ResetFault;
using brelvantis::testing::StatusFault;
using std::chrono::seconds;
using ::testing::HasSubstr;

// Checks which failures are tried again, how long is waited and what the caller's body handler
// sees of it. Retry-After texts are read against a fixed time, error kinds are provoked by faults
// on a replica server, and whole retry loops run with a sleep callback that returns at once. That
// callback returns true to go on to the next try and false when a stop has ended the wait. Faults
// are set before the request; when they are used up the normal handler answers, so their number
// against the number of retries decides the outcome.
struct RetryAfterCase {
  const char* name;
  std::string value;
  std::optional<seconds> wait;
  friend void PrintTo(const RetryAfterCase& c, std::ostream* os) { *os << c.name; }
};

class RetryAfter : public ::testing::TestWithParam<RetryAfterCase> {};

// "now" is Sun, 06 Nov 1994 08:49:37 GMT.
TEST_P(RetryAfter, ReadsSecondsOrADate) {
  const auto now = std::chrono::system_clock::from_time_t(784111777);
  EXPECT_EQ(ParseRetryAfter(GetParam().value, now), GetParam().wait);
}

// The date ahead is 08:50:07 against 08:49:37, so 30 s; a date already passed gives zero, not a
// negative wait. Too large a number is capped at 2147483647 instead of being refused. Text that is
// neither whole seconds nor a date gives nullopt, which is distinct from "0", a valid wait of no
// time.
INSTANTIATE_TEST_SUITE_P(
    Http, RetryAfter,
    ::testing::Values(
        RetryAfterCase{"seconds", "5", seconds(5)}, RetryAfterCase{"zero", "0", seconds(0)},
        RetryAfterCase{"blanks_around", " 12 ", seconds(12)},
        RetryAfterCase{"more_digits_than_fit", "99999999999999999999999", seconds(2147483647)},
        RetryAfterCase{"date_ahead", "Sun, 06 Nov 1994 08:50:07 GMT", seconds(30)},
        RetryAfterCase{"date_passed", "Sun, 06 Nov 1994 08:00:00 GMT", seconds(0)},
        RetryAfterCase{"negative", "-5", std::nullopt},
        RetryAfterCase{"fraction", "1.5", std::nullopt},
        RetryAfterCase{"words", "soon", std::nullopt}, RetryAfterCase{"empty", "", std::nullopt}),
    ::testing::PrintToStringParamName());

struct TransientCase {
  const char* name;
  bool closedPort;  // else the fault below, on the replica
  // Left empty when closedPort is set, since the request then never reaches the replica.
  std::optional<testing::InjectedFault> fault;
  bool transient;
  friend void PrintTo(const TransientCase& c, std::ostream* os) { *os << c.name; }
};

class TransientFailure : public ::testing::TestWithParam<TransientCase> {};

// Which failed requests another try may mend: the error's kind tells.
TEST_P(TransientFailure, IsTheErrorsKind) {
  const TransientCase& c = GetParam();
  ReplicaServer server;
  server.On("GET", "/a", [](const testing::SeenRequest&, httplib::Response& res) {
    res.set_content("fine", "text/plain");
  });
  std::string url = server.Origin() + "/a";
  if (c.closedPort) {
    ReplicaServer gone;
    // The address outlives the server, which is destroyed at the end of this block.
    url = gone.Origin() + "/a";
  }  // nothing listens there any more
  // One fault is enough: Client::Get makes a single try, and the tests that need more go through
  // GetWithRetries.
  if (c.fault) server.FailNext("GET", "/a", 1, *c.fault);
  Client client;

  Result<Response> reply = client.Get(url);

  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().Is(Transient()), c.transient) << reply.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Http, TransientFailure,
    ::testing::Values(TransientCase{"connection_refused", true, std::nullopt, true},
                      TransientCase{"connection_reset", false, ResetFault(), true},
                      TransientCase{"body_cut_short", false, ResetFault(10), true}),
    ::testing::PrintToStringParamName());

// A body handler's own error (a full disk, a body too long) is never transient.
TEST(TransientFailure, NotABodyHandlersError) {
  ReplicaServer server;
  server.On("GET", "/a", [](const testing::SeenRequest&, httplib::Response& res) {
    res.set_content("fine", "text/plain");
  });
  Client client;
  // The server answers properly and the transfer fails only because the handler refuses the data,
  // which is what sets this apart from the cases above.
  BodyHandler refuse{nullptr, [](std::string_view) -> Result<bool> { return Fail("disk full"); }};
  Result<Response> reply = client.Get(server.Origin() + "/a", refuse);
  ASSERT_FALSE(reply);
  EXPECT_FALSE(reply.error().Is(Transient()));
}

// Makes a reply by hand, so the retry rules can be checked without a server. The address has a
// query so that the message test can show it is left out.
Response reply(long status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Response response;
  response.status = status;
  response.headers = std::move(headers);
  response.url = "http://h/p?token=1";
  return response;
}

// Which statuses are tried again, and a Retry-After beyond what is waited ends the tries.
TEST(Retrier, StatusesAndALongRetryAfter) {
  RetryPolicy policy{.retries = 3};
  // Stands in for real waiting: it returns at once, and true means that no stop came.
  policy.waits.sleep = [](std::chrono::milliseconds, const std::stop_token&) { return true; };
  for (long status : {408L, 429L, 500L, 502L, 503L, 504L}) {
    // A new retrier for each status, so that no count of tries carries over from one to the next.
    Retrier retrier(policy);
    EXPECT_TRUE(retrier.WouldRetry(reply(status))) << status;
  }
  // 501 and 505 are server errors too, yet are not tried again: the rule picks single statuses,
  // not the whole 5xx range.
  for (long status : {200L, 206L, 301L, 400L, 403L, 404L, 501L, 505L}) {
    Retrier retrier(policy);
    EXPECT_FALSE(retrier.WouldRetry(reply(status))) << status;
  }
  Retrier retrier(policy);
  // One second over the limit: the wait is not shortened to 60 s, the tries end with an error
  // instead.
  Response busy = reply(503, {{"Retry-After", "61"}});
  Result<bool> again = retrier.Again(busy);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(),
            "got status code 503 from http://h/p; not tried again: the server asks to wait 61 s, "
            "more than the 60 s that are waited");
  // Exactly 60 s is still waited, so the limit itself is allowed.
  busy.headers = {{"Retry-After", "60"}};
  EXPECT_TRUE(retrier.Again(busy).value());
}

struct GetCase {
  const char* name;
  testing::InjectedFault fault;
  int times;          // requests that meet the fault
  int retries;        // the policy's count
  bool stopInWait;    // the first wait is ended by a stop
  long status;        // of the reply taken; 0: an error instead
  const char* error;  // a part of that error
  std::string body;   // what the handler holds at the end
  // All GETs the server saw, the first try included, so at most retries + 1.
  int gets;
  std::vector<long> heads;  // the statuses the handler was shown, in order
  friend void PrintTo(const GetCase& c, std::ostream* os) { *os << c.name; }
};

class GetWithRetriesTest : public ::testing::TestWithParam<GetCase> {};

// The handler sees only the tries that are taken, and holds nothing of a try given up, even
// when the wait after it ends the tries.
TEST_P(GetWithRetriesTest, TakesTheLastTryAndStartsTheHandlerAfreshForEach) {
  const GetCase& c = GetParam();
  ReplicaServer server;
  server.On("GET", "/a", [](const testing::SeenRequest&, httplib::Response& res) {
    res.set_content("fine", "text/plain");
  });
  server.FailNext("GET", "/a", c.times, c.fault);
  RetryPolicy policy{.retries = c.retries};
  // Returning false plays a stop that arrives during the wait, and no time passes in either case.
  policy.waits.sleep = [&c](std::chrono::milliseconds, const std::stop_token&) {
    return !c.stopInWait;
  };
  std::string body;
  std::vector<long> heads;
  BodyHandler handler;
  // Accepts the body of a 200 only, so a 404 or 502 that is handed over leaves the body empty.
  handler.onHead = [&](const Response& reply) {
    heads.push_back(reply.status);
    return reply.status == 200;
  };
  handler.onData = [&](std::string_view chunk) -> Result<bool> {
    body.append(chunk);
    return true;
  };
  Client client;

  // The last argument empties what a given-up try has left. Without it, cut_once_one_retry would
  // end with ten x's in front of "fine".
  Result<Response> reply =
      GetWithRetries(client, server.Origin() + "/a", handler, policy, {}, [&] { body.clear(); });

  if (c.status != 0) {
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, c.status);
  } else {
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error().message(), HasSubstr(c.error));
  }
  EXPECT_EQ(body, c.body);
  EXPECT_EQ(heads, c.heads);
  EXPECT_EQ(server.Count("GET", "/a"), c.gets);
}

// A status that is tried again is held back from the handler, so busy_once_one_retry shows it only
// the 200. A cut body is noticed after its head was shown, hence two 200s in cut_once_one_retry.
// With no retry left the ten bytes stay, as in cut_without_retries; a stop in the wait comes after
// they were cleared, so the body is empty there although no second GET was made.
INSTANTIATE_TEST_SUITE_P(
    Http, GetWithRetriesTest,
    ::testing::Values(
        GetCase{"busy_once_one_retry", StatusFault(503), 1, 1, false, 200, "", "fine", 2, {200}},
        // The last try's reply is taken as it is, and only it reaches the handler.
        GetCase{"busy_past_the_tries", StatusFault(502), 2, 1, false, 502, "", "", 2, {502}},
        GetCase{"not_found_never_retried", StatusFault(404), 1, 3, false, 404, "", "", 1, {404}},
        GetCase{"cut_once_one_retry", ResetFault(10), 1, 1, false, 200, "", "fine", 2, {200, 200}},
        GetCase{"cut_without_retries",
                ResetFault(10),
                1,
                0,
                false,
                0,
                "GET http",
                std::string(10, 'x'),
                1,
                {200}},
        GetCase{"cut_then_stopped_in_the_wait",
                ResetFault(10),
                1,
                1,
                true,
                0,
                "stopped before trying again",
                "",
                1,
                {200}},
        GetCase{"busy_asking_too_long_a_wait",
                StatusFault(503, "61"),
                1,
                3,
                false,
                0,
                "the server asks to wait 61 s",
                "",
                1,
                {}}),
    ::testing::PrintToStringParamName());

// Each wait is told before it: what failed and why, the wait that follows and the try it
// leads to; the address is told without its query, which may carry a token.
TEST(GetWithRetries, TellsEachWaitBeforeIt) {
  ReplicaServer server;
  server.On("GET", "/a", [](const testing::SeenRequest&, httplib::Response& res) {
    res.set_content("fine", "text/plain");
  });
  // The faults are met in the order they are set: the first GET gets the 503 with a Retry-After of
  // 2, the second is reset, and the third gets "fine".
  server.FailNext("GET", "/a", 1, StatusFault(503, "2"));
  server.FailNext("GET", "/a", 1, ResetFault());
  // Holds copies of the notice's texts, because they are compared only after the call has
  // returned.
  struct told {
    std::string method, url;
    long status;
    std::string failure;  // "": none
    std::chrono::milliseconds wait;
    int32_t number, total;
  };
  std::vector<told> notices;
  std::vector<std::chrono::milliseconds> slept;
  RetryPolicy policy{.retries = 3};
  policy.waits.sleep = [&](std::chrono::milliseconds wait, const std::stop_token&) {
    slept.push_back(wait);
    return true;
  };
  policy.onRetry = [&](const RetryNotice& notice) {
    notices.push_back(told{std::string(notice.method), std::string(notice.url), notice.status,
                           notice.failure ? notice.failure->message() : "", notice.step.wait,
                           notice.step.number, notice.step.total});
  };
  Client client;

  Result<Response> reply = GetWithRetries(client, server.Origin() + "/a?token=secret", {}, policy);

  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(notices.size(), 2u);
  ASSERT_EQ(slept.size(), 2u);
  EXPECT_EQ(notices[0].method, "GET");
  EXPECT_EQ(notices[0].url, server.Origin() + "/a");
  EXPECT_EQ(notices[0].status, 503);
  // A bad status comes with no failure text, and a broken connection with status 0 and a text, so
  // the two kinds can be told apart.
  EXPECT_EQ(notices[0].failure, "");
  EXPECT_EQ(notices[0].wait, std::chrono::seconds(2));
  // Names the try that the wait leads to, counting the first request as 1; the next notice
  // therefore says 3.
  EXPECT_EQ(notices[0].number, 2);
  EXPECT_EQ(notices[1].url, server.Origin() + "/a");
  EXPECT_EQ(notices[1].status, 0);
  EXPECT_THAT(notices[1].failure, ::testing::StartsWith("GET " + server.Origin() + "/a: "));
  EXPECT_EQ(notices[1].number, 3);
  for (std::size_t i = 0; i < notices.size(); ++i) {
    // Only the first wait has a fixed length, the server's 2 s. For the second it matters that the
    // time told is the time slept.
    EXPECT_EQ(notices[i].wait, slept[i]) << i;
    // Three retries and the first try make four.
    EXPECT_EQ(notices[i].total, 4) << i;
  }
}

}  // namespace
}  // namespace brelvantis::http
