// SPDX-License-Identifier: MIT
#pragma once

#include <stop_token>
#include <string>

#include "http/client.h"
#include "http/retry.h"

namespace brelvantis::service {

// What every object of the service client needs: where the two servers are and the web
// site's HTTP client (the download engine has its own, without cookies, for the streams). It
// outlives every Client, Series and Episode that points at it.
struct Context {
  http::Client& web;    // keeps cookies: the login state goes with every page request
  std::string baseUrl;  // "http://host" of the web site, no trailing slash
  std::string cdnHost;  // host (and optional :port) of the stream playlists
  // How page GETs (the JSON endpoints and episode pages) and the stream's requests are tried
  // again when they fail transiently; never by default. The login POST never is.
  http::RetryPolicy retry{};
  // Every request made through the context, and every wait between its tries, ends once this
  // is stopped, with an error for which Is(Cancelled()) holds: the run's stop.
  std::stop_token stop{};
};

}  // namespace brelvantis::service
