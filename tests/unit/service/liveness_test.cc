// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "service/brelvantis_client.h"
#include "service/context.h"
#include "service/series.h"
#include "service/web_client.h"
#include "support/player_page.h"
#include "support/replica_server.h"
#include "support/service_replica.h"

namespace brelvantis::service {
namespace {

using ::testing::HasSubstr;
using testing::ReplicaServer;
using testing::SeenRequest;
using testing::ServiceEpisode;
using testing::ServiceScenario;
using testing::ServiceShow;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

std::string episodePage(int number) {
  return testing::PlayerPageHtml(testing::PageEpisode{
      .show = "Show",
      .showSlug = "show",
      .seasonTitle = "Season 1",
      .clipTitle = "Show - Episode " + std::to_string(number),
      .number = std::to_string(number),
      .description = "About it",
      .videos = {testing::StandardVideo("sub", "1" + std::to_string(number), "?t=1")}});
}

ServiceScenario scenario() {
  ServiceShow show{.slug = "show", .id = 7, .title = "Show"};
  for (int i = 1; i <= 2; ++i) {
    show.episodes.push_back(
        ServiceEpisode{.slug = "e" + std::to_string(i), .page = episodePage(i)});
  }
  ServiceScenario s;
  s.shows = {show};
  s.accounts = {{"fan@example.com", "pw"}};
  return s;
}

// A web site that takes a request and never answers fails the step at the client's stall
// limit (under 1 byte/s for 1 s here, for 60 s in the program) instead of holding the run
// for ever.
struct SilentStepCase {
  const char* name;
  const char* method;
  const char* path;  // the request held
  std::function<Result<void>(Client&)> step;
  friend void PrintTo(const SilentStepCase& c, std::ostream* os) { *os << c.name; }
};

template <class T>
Result<void> outcomeOf(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

class SilentWebSite : public ::testing::TestWithParam<SilentStepCase> {};

TEST_P(SilentWebSite, EachStepFailsWithinTheStallLimit) {
  const SilentStepCase& c = GetParam();
  ReplicaServer server;
  testing::InstallService(server, scenario());
  server.Hold(c.method, c.path);
  std::unique_ptr<http::Client> web =
      NewWebClient({.connectTimeoutSeconds = 1, .lowSpeedBytesPerSecond = 1, .lowSpeedSeconds = 1});
  Context context{*web, server.Origin(), server.HostPort()};
  Client client(context);

  const Clock::time_point start = Clock::now();
  Result<void> result = c.step(client);
  const Clock::duration took = Clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(),
              StartsWith(std::string(c.method) + " " + server.Origin() + c.path + ": "));
  EXPECT_THAT(result.error().message(), HasSubstr("too slow"));
  // libcurl judges the speed over its last five seconds, and a login's uploaded form counts
  // in it: that request fails up to five seconds after the stall limit. Forever is the fault.
  EXPECT_LT(took, std::chrono::seconds(10)) << result.error().message();
  EXPECT_EQ(server.Count(c.method, c.path), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Service, SilentWebSite,
    ::testing::Values(
        SilentStepCase{"login", "POST", "/login",
                       [](Client& client) { return client.Login("fan@example.com", "pw"); }},
        SilentStepCase{"show", "GET", "/frontend_api/getShow/brelvantis_website/show",
                       [](Client& client) { return outcomeOf(client.GetSeries("show")); }},
        SilentStepCase{"listing", "GET", "/shows/viewAllFiltered",
                       [](Client& client) { return outcomeOf(client.GetEpisode(7, 1)); }},
        SilentStepCase{"episode_page", "GET", "/shows/show/videos/official/e1",
                       [](Client& client) { return outcomeOf(client.GetEpisode(7, 1)); }}),
    ::testing::PrintToStringParamName());

// The first page to fail ends the episode search at once: the page still being fetched is
// cancelled rather than waited for. Here the web client has no limits at all, so only the
// cancellation can end the held fetch, and the search joins its threads before it returns.
TEST(SearchFirstError, EndsAtOnceWhileAnotherPageIsHeld) {
  ReplicaServer server;
  testing::InstallService(server, scenario());
  server.Hold("GET", "/shows/show/videos/official/e1");
  // Page 2 fails only once page 1 is held, so the failure always meets a fetch in flight.
  server.On("GET", "/shows/show/videos/official/e2",
            [&server](const SeenRequest&, httplib::Response& res) {
              server.WaitUntilHolding(1);
              res.status = 500;
              res.set_content("<html>error</html>", "text/html");
            });
  http::Client web(http::ClientOptions{.keepCookies = true});
  Context context{web, server.Origin(), server.HostPort()};
  Result<Series> series = Client(context).GetSeries("show");
  ASSERT_TRUE(series) << series.error().message();

  const Clock::time_point start = Clock::now();
  Result<EpisodeList> all = series->GetAllEpisodes();
  const Clock::duration took = Clock::now() - start;
  ASSERT_FALSE(all);
  EXPECT_THAT(all.error().message(), StartsWith("playersData: got status code 500 from "));
  EXPECT_LT(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace brelvantis::service
