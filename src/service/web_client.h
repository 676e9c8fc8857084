// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

#include "http/client.h"

namespace brelvantis::service {

// The web site's client: it keeps the cookies of a login for every later request, and a page
// that is accepted and never answered fails within the same limits as the CDN client's
// requests, instead of hanging the run. No overall time-out: a slow page that keeps coming
// is read to its end. Tests give shorter limits.
inline std::unique_ptr<http::Client> NewWebClient(
    const http::StallLimits& limits = http::kDefaultStallLimits) {
  return std::make_unique<http::Client>(
      http::ClientOptions{.keepCookies = true, .stallLimits = limits});
}

}  // namespace brelvantis::service
