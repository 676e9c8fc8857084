// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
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

// One media segment of a playlist. Read-only once the playlist is parsed, so workers share it.
struct fragment {
  double seconds = 0;  // its duration, as the playlist states it
  std::string url;     // absolute address

  // The segment's length from the Content-Length of a HEAD reply, whatever its status.
  Result<int64_t> GetSize(http::Client& client, std::stop_token stop = {}) const;
  // GETs the segment into w, in pieces of at most kCopyChunk; returns the number of bytes
  // written.
  Result<int64_t> Save(http::Client& client, ByteSink& w, std::stop_token stop = {}) const;
};

// A Content-Length value as a base-10 signed 64-bit number; the error names the value.
Result<int64_t> ParseContentLength(std::string_view value);

}  // namespace brelvantis::engine
