// SPDX-License-Identifier: MIT
// With a retry policy in the context, the web site's GETs (the JSON endpoints and episode
// pages) that fail transiently are made again; the login POST never is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "service/brelvantis_client.h"
#include "service/json_fetch.h"
#include "service/player_data.h"
#include "unit/service/service_env.h"

namespace brelvantis::service {
namespace {

using brelvantis::testing::InjectedFault;
using brelvantis::testing::ResetFault;
using brelvantis::testing::StatusFault;
using ::testing::HasSubstr;

// Picks the replica route, the HTTP method and the client call that a case drives: kJson runs
// getJsonObject, kPage runs getPlayersDataFromUrl and kLogin runs Client::Login. Whichever is
// picked, the test queues faults on that route, makes one call, then checks both the outcome and
// how many requests reached the server.
enum class Request { kJson, kPage, kLogin };

// For a transient fault on a GET, requests is the smaller of times and retries, plus one. Three
// 504s with two retries give 3 requests and an error, while one 429 with one retry gives 2 and
// success. A 404 or any login stays at 1, whatever retries says.
struct WebRetryCase {
  const char* name;
  Request request;
  InjectedFault fault;
  int times;
  int retries;
  const char* error;  // "" for success, else part of the error
  int requests;
  // PrintToStringParamName builds the test name from this output, so each name must be unique in
  // the suite and hold only letters, digits and underscores.
  friend void PrintTo(const WebRetryCase& c, std::ostream* os) { *os << c.name; }
};

class WebRetries : public ::testing::TestWithParam<WebRetryCase> {};

TEST_P(WebRetries, TriesAgainOnlyTheGets) {
  const WebRetryCase& c = GetParam();
  ServiceEnv env;
  env.server.On("GET", "/frontend_api/getShow/brelvantis_website/show",
                [](const testing::SeenRequest&, httplib::Response& res) {
                  res.set_content(R"({"data": {}})", "application/json");
                });
  env.server.On("GET", "/shows/show/videos/official/ep",
                [](const testing::SeenRequest&, httplib::Response& res) {
                  res.set_content("<script>var playersData = [];</script>", "text/html");
                });
  env.server.On("POST", "/login", [](const testing::SeenRequest&, httplib::Response& res) {
    res.set_content("welcome", "text/html");
  });
  const char* method = c.request == Request::kLogin ? "POST" : "GET";
  const std::string path = c.request == Request::kJson
                               ? "/frontend_api/getShow/brelvantis_website/show"
                           : c.request == Request::kPage ? "/shows/show/videos/official/ep"
                                                         : "/login";
  // The faults come before the handlers registered above, so once c.times requests have failed the
  // route answers normally and a retry can succeed.
  env.server.FailNext(method, path, c.times, c.fault);
  env.context.retry.retries = c.retries;
  // Returns at once, so the cases with retries run without real delays.
  env.context.retry.waits.sleep = [](std::chrono::milliseconds, const std::stop_token&) {
    return true;
  };

  // The three calls return different result types. The lambda drops the values and forwards the
  // errors, so one set of checks serves them all.
  Result<void> outcome = [&]() -> Result<void> {
    const std::string url = env.context.baseUrl + path;
    switch (c.request) {
      case Request::kJson: {
        Result<nlohmann::json> json = getJsonObject(env.context, url);
        if (!json) return Forward(json.error());
        return {};
      }
      case Request::kPage: {
        auto players = getPlayersDataFromUrl(env.context, url, {});
        if (!players) return Forward(players.error());
        return {};
      }
      case Request::kLogin:
        break;
    }
    return Client(env.context).Login("a@example.test", "secret");
  }();

  if (*c.error == '\0') {
    EXPECT_TRUE(outcome) << outcome.error().message();
  } else {
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().message(), HasSubstr(c.error));
  }
  // Failed attempts count too. For login_busy_never_retried the outcome is a success, so only this
  // count shows that the POST was not repeated.
  EXPECT_EQ(env.server.Count(method, path), c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Service, WebRetries,
    ::testing::Values(
        // Without retries, a busy endpoint is "nothing there", as before.
        WebRetryCase{"json_busy_no_retries", Request::kJson, StatusFault(503), 1, 0, "Not found",
                     1},
        WebRetryCase{"json_busy_once_one_retry", Request::kJson, StatusFault(503, "1"), 1, 1, "",
                     2},
        WebRetryCase{"json_reset_twice_two_retries", Request::kJson, ResetFault(), 2, 2, "", 3},
        WebRetryCase{"page_too_many_once_one_retry", Request::kPage, StatusFault(429), 1, 1, "", 2},
        WebRetryCase{"page_busy_past_the_tries", Request::kPage, StatusFault(504), 3, 2,
                     "playersData: got status code 504", 3},
        WebRetryCase{"page_not_found_never_retried", Request::kPage, StatusFault(404), 1, 3,
                     "playersData: got status code 404", 1},
        WebRetryCase{"login_reset_never_retried", Request::kLogin, ResetFault(), 1, 3, "POST", 1},
        WebRetryCase{"login_busy_never_retried", Request::kLogin, StatusFault(503), 1, 3, "", 1}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::service
