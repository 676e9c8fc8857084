#pragma once

#include <cstddef>

#include "http/client.h"

namespace brelvantis::engine {

// Per-connection limits of the CDN client: a server that cannot be reached, or a transfer
// that stops moving, fails its job instead of holding the download for ever.
inline constexpr long kConnectTimeoutSeconds = 30;
inline constexpr long kLowSpeedBytesPerSecond = 1;
inline constexpr long kLowSpeedSeconds = 60;

// How many HEAD requests measure the stream at once. Segment servers answer in a round trip,
// so the total's time is about (segments / connections) round trips; beyond ~128 connections
// a CDN starts refusing or throttling.
inline constexpr std::size_t kMaxHeadConnections = 128;

// Settings of the plain client (no cookies) that playlists and segments are fetched with.
inline http::ClientOptions PlainClientOptions() {
  http::ClientOptions options;
  options.keepCookies = false;
  options.connectTimeoutSeconds = kConnectTimeoutSeconds;
  options.lowSpeedBytesPerSecond = kLowSpeedBytesPerSecond;
  options.lowSpeedSeconds = kLowSpeedSeconds;
  return options;
}

}  // namespace brelvantis::engine
