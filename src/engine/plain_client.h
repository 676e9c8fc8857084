// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>

#include "http/client.h"

namespace brelvantis::engine {

// The engine's limits on each request: a server that cannot be reached in 30 s, or a
// transfer that moves less than 1 byte/s for 60 s, fails its job instead of holding the
// download for ever. A slow transfer that keeps moving takes as long as it needs.
inline constexpr long kConnectTimeoutSeconds = 30;
inline constexpr long kLowSpeedBytesPerSecond = 1;
inline constexpr long kLowSpeedSeconds = 60;
inline constexpr http::StallLimits kStallLimits{kConnectTimeoutSeconds, kLowSpeedBytesPerSecond,
                                                kLowSpeedSeconds};

// How many HEAD requests measure the stream at once. Segment servers answer in a round trip,
// so the total's time is about (segments / connections) round trips; beyond ~128 connections
// a CDN starts refusing or throttling.
inline constexpr std::size_t kMaxHeadConnections = 128;

// Settings of the plain client (no cookies) that playlists and segments are fetched with;
// tests give shorter limits.
inline http::ClientOptions PlainClientOptions(const http::StallLimits& limits = kStallLimits) {
  return http::ClientOptions::With(false, limits);
}

// The engine's client: plain, with the engine's limits (or a test's).
inline std::unique_ptr<http::Client> NewPlainClient(
    const http::StallLimits& limits = kStallLimits) {
  return std::make_unique<http::Client>(PlainClientOptions(limits));
}

}  // namespace brelvantis::engine
