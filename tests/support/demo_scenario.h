// SPDX-License-Identifier: MIT
#pragma once

// The demo show: a small but real show on a ReplicaServer, with the service's web site (show
// endpoint, listing, episode pages, login) and a CDN that serves a real HLS stream made by
// scripts/make-demo-stream. The demo script, the standalone replica and the end-to-end tests
// all serve it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/replica_server.h"
#include "support/service_replica.h"

namespace brelvantis::testing {

// Where the stream of every demo video lives on the CDN: "/038C48/SV/480/<id>/<file>".
inline constexpr const char* kDemoCdnDir = "/038C48/SV/480/";
// The authorisation text the demo pages carry; the CDN serves a playlist only with it.
inline constexpr const char* kDemoAuthToken = "?hdnts=exp=4102444800~acl=*~hmac=9f2c4e1d7a";
// The video ids that scripts/make-demo-stream makes (at 750 and 1500 kbit/s).
inline constexpr const char* kDemoSubVideo = "5001";
inline constexpr const char* kDemoDubVideo = "5002";

// One video of an episode page.
struct DemoVideo {
  std::string language;       // "sub", "dub"
  std::string id;             // a video id of the stream directory, or one the CDN lacks
  bool offersStreams = true;  // false: no stream addresses, so no bitrate is offered
  std::string authToken = kDemoAuthToken;
};

struct DemoEpisode {
  std::string slug;
  int32_t season = 1;  // the page's season container "Season N"
  std::string number;  // the clip's number as the page writes it, e.g. "2.5"
  std::string title;   // the episode's own title; the page prefixes the show's title
  std::vector<DemoVideo> videos;
};

struct DemoShow {
  std::string slug;
  int32_t id = 0;
  std::string title;
  std::string description;
  std::vector<DemoEpisode> episodes;  // in listing order
};

// The sub and dub videos of the demo stream.
std::vector<DemoVideo> DemoSubAndDub();
std::vector<DemoVideo> DemoSubOnly();

// The show the demo lists and downloads from: "demo-show", id 4242, two seasons, one episode
// that has no dub.
DemoShow DemoShowDefinition();

struct DemoScenario {
  std::string streamDir;  // made by scripts/make-demo-stream: <dir>/<id>/<playlists, segments>
  std::vector<DemoShow> shows{DemoShowDefinition()};
  // The web site's address as the program sees it; empty: the server's own origin.
  std::string baseUrl{};
  // The CDN host as the program sees it; empty: the server's own host and port.
  std::string cdnHost{};
  std::vector<ServiceAccount> accounts{{"demo@example.com", "demo-password"}};
  bool requireLogin = false;  // episode pages answer only after a login
  // Every segment GET sends half its bytes, waits this long, then sends the rest, so a test
  // can catch a download in the middle.
  std::chrono::milliseconds segmentDelay{0};
};

// Installs the web site and the CDN of the scenario on server. Fails (throws) when the
// stream directory cannot be read.
void InstallDemo(ReplicaServer& server, const DemoScenario& scenario);

// One playlist of the stream directory, as the CDN serves it.
struct DemoStream {
  std::string playlistPath;               // path on the CDN, without the token
  std::vector<std::string> segmentPaths;  // paths on the CDN, in playlist order
  std::vector<std::string> segments;      // their bytes, in playlist order
  std::string Joined() const;             // what a download of it must produce
  int64_t TotalSize() const;
};

// Reads the playlist of video id at bitrate (kbit/s) and its segments from streamDir.
DemoStream ReadDemoStream(const std::string& streamDir, const std::string& id, int32_t bitrate);

}  // namespace brelvantis::testing
