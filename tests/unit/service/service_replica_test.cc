// SPDX-License-Identifier: MIT
#include "support/service_replica.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/replica_server.h"

namespace brelvantis::testing {
namespace {

// Run through http_proxy, the program reaches the replica under the real site's host name:
// the scenario's routes answer for that host, and links and redirects carry it.
TEST(ServiceReplica, AnswersForTheScenarioHost) {
  ReplicaServer server;
  ServiceScenario scenario;
  scenario.baseUrl = "http://www.site.test";
  scenario.shows = {{.slug = "s", .id = 4, .episodes = {{.slug = "e1", .page = "page"}}}};
  InstallService(server, scenario);

  httplib::Client client("127.0.0.1", server.Port());
  auto listing = client.Get("/shows/viewAllFiltered?section=episodes&limit=5&offset=0&showid=4",
                            {{"Host", "www.site.test"}});
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->status, 200);
  EXPECT_NE(listing->body.find("http://www.site.test/shows/s/videos/official/e1"),
            std::string::npos)
      << listing->body;

  auto refused = client.Post("/login", {{"Host", "www.site.test"}},
                             "email_field=a&password_field=b", "application/x-www-form-urlencoded");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 302);
  EXPECT_EQ(refused->get_header_value("Location"), "http://www.site.test/login");

  auto otherHost = client.Get("/shows/s/videos/official/e1", {{"Host", "elsewhere.test"}});
  ASSERT_TRUE(otherHost);
  EXPECT_EQ(otherHost->status, 404);
}

}  // namespace
}  // namespace brelvantis::testing
