// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "http/client.h"

namespace brelvantis::service {

// What every object of the service client needs: where the two servers are and the web
// site's HTTP client (the download engine has its own, without cookies, for the streams). It
// outlives every Client, Series and Episode that points at it.
struct Context {
  http::Client& web;    // keeps cookies: the login state goes with every page request
  std::string baseUrl;  // "http://host" of the web site, no trailing slash
  std::string cdnHost;  // host (and optional :port) of the stream playlists
};

}  // namespace brelvantis::service
