// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/replica_server.h"

namespace brelvantis::testing {

// One episode of a replica show: its page lives at
// <base>/shows/<show slug>/videos/official/<slug>.
struct ServiceEpisode {
  std::string slug{};
  std::string page{};                  // the page's HTML, as a test or the demo builds it
  int status = 200;                    // status of the page reply
  std::chrono::milliseconds delay{0};  // the page answers only after this long
};

// One show: what the show endpoint tells about it, and its episodes in listing order.
struct ServiceShow {
  std::string slug{};
  int32_t id = 0;
  std::string title{};
  std::string description{};
  std::string thumbnail{};
  bool requiresLogin = false;  // episode pages answer only with the session cookie
  std::vector<ServiceEpisode> episodes{};
};

struct ServiceAccount {
  std::string email{};
  std::string password{};
};

// What the replica plays of the service's web site.
struct ServiceScenario {
  // The site's address as the program sees it ("http://host[:port]", no trailing slash); it
  // goes into links and Location headers, and its host is the only one the routes answer.
  // Empty: the replica's own origin.
  std::string baseUrl{};
  std::vector<ServiceShow> shows{};
  std::vector<ServiceAccount> accounts{};
  std::string sessionCookie = "session=replica-session";  // set by a successful login
  // A refused login is sent back to the form with this status; the form page names itself in
  // "Location", so a client that follows the redirect still learns that it was refused.
  int loginRefusedStatus = 302;
};

// Installs the web site of the scenario on server:
//   POST /login                      form "email_field", "password_field": a known account gets
//                                    302 to "<base>/" and the session cookie; others are refused
//   GET  /login                      the login form (200, "Location: <base>/login")
//   GET  /                           a home page
//   GET  /frontend_api/getShow/brelvantis_website/<slug>
//                                    the show's JSON, or {"status":false} for an unknown slug
//   GET  /shows/viewAllFiltered?section=episodes&limit=L&offset=O&showid=S
//                                    {"main": links of episodes [O, O+L) of show S}; a negative
//                                    offset, a limit below 1 or an unknown show gives no links
//   GET  /shows/<show>/videos/official/<episode>
//                                    the episode's page; a show that requires login sends
//                                    requests without the session cookie to "<base>/login"
// Routes installed later on the same server take precedence, so a test can override one.
void InstallService(ReplicaServer& server, ServiceScenario scenario);

// "<base>/shows/<show>/videos/official/<episode>".
std::string EpisodeUrl(const std::string& baseUrl, const std::string& showSlug,
                       const std::string& episodeSlug);

// The listing endpoint's reply body for a fragment of HTML: {"main": html}.
std::string ListingReply(const std::string& mainHtml);

// Decodes an application/x-www-form-urlencoded body into its fields, in order.
std::vector<std::pair<std::string, std::string>> DecodeForm(const std::string& body);

}  // namespace brelvantis::testing
