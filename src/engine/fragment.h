// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "engine/aes128_cbc.h"
#include "engine/playlist.h"
#include "http/client.h"
#include "http/response.h"

namespace brelvantis::engine {

// Save hands a fragment's body over in pieces no larger than this: a piece goes out when it is
// full, when kReportInterval has passed since the last one (checked as bytes come in), or when
// the body ends.
inline constexpr std::size_t kCopyChunk = 32 * 1024;
inline constexpr std::chrono::milliseconds kReportInterval{100};

// Where Save puts a fragment's bytes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Called once the reply's status and headers are in, before any byte of its body; an error
  // ends the fetch there, with the body unread.
  virtual Result<void> Open(const http::Response& reply) = 0;
  // One piece of the body, at most kCopyChunk bytes; an error ends the fetch.
  virtual Result<void> Write(std::string_view piece) = 0;
};

// One media segment of a playlist, or an initialisation section. Read-only once the playlist is
// parsed, so workers share it.
struct fragment {
  double seconds = 0;  // its duration, as the playlist states it; 0 for a section
  std::string url;     // absolute address
  // The bytes of url that are the segment; none: all of it.
  std::optional<ByteRange> range{};
  // Index in StreamResources::keys of the key it is encrypted with, or -1: it is clear.
  int32_t key = -1;
  // With a key: the IV it is decrypted with (its key tag's, or from its media sequence number).
  AesBlock iv{};
  // Index in StreamResources::maps of the initialisation section it needs, or -1: none.
  int32_t map = -1;

  // The segment's length: its range's, without a request; else the Content-Length of a HEAD
  // reply, whatever its status.
  Result<int64_t> GetSize(http::Client& client, std::stop_token stop = {}) const;
  // GETs the segment into w, in pieces of at most kCopyChunk; returns the number of bytes
  // written. A segment with a range is asked for with a Range request: a 2xx reply must be a
  // 206 for exactly that range, and w sees it as a 200 of the range's length (any other reply
  // reaches w as it came); the body must be exactly that long.
  Result<int64_t> Save(http::Client& client, ByteSink& w, std::stop_token stop = {}) const;
};

// A Content-Length value as a base-10 signed 64-bit number; the error names the value.
Result<int64_t> ParseContentLength(std::string_view value);

}  // namespace brelvantis::engine
