// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

#include "http/client.h"

namespace brelvantis::engine {

// How many HEAD requests measure the stream at once. Segment servers answer in a round trip,
// so the total's time is about (segments / connections) round trips; beyond ~128 connections
// a CDN starts refusing or throttling.
inline constexpr std::size_t kMaxHeadConnections = 128;

// Settings of a plain client (no cookies) for playlists and segments: the program's stall
// limits, or a test's shorter ones.
inline http::ClientOptions PlainClientOptions(
    const http::StallLimits& limits = http::kDefaultStallLimits) {
  return http::ClientOptions{.keepCookies = false, .stallLimits = limits};
}

// The engine's own client for the rest of the process, made on first use with
// PlainClientOptions().
http::Client& PlainClient();

}  // namespace brelvantis::engine
