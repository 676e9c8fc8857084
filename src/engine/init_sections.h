// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "engine/stream_resources.h"
#include "http/client.h"
#include "http/retry.h"

namespace brelvantis::engine {

// An initialisation section is a few kilobytes: anything past this is not one, and is not
// held in memory.
inline constexpr int64_t kMaxSectionBytes = int64_t{16} << 20;
// What all sections of a stream may hold together: each is held in memory for the whole
// download.
inline constexpr int64_t kMaxSectionsBytes = int64_t{64} << 20;

// Fails when sections of these lengths hold more than kMaxSectionsBytes together
// ("initialisation sections total 70000000 bytes, more than 67108864").
Result<void> CheckSectionsTotal(std::span<const int64_t> lengths);

// Fetches every initialisation section of a stream whole into memory with client, in the order
// of resources.maps, deciphered when it is under a key: what the join writes before the
// fragments that need them. Each body must be exactly its length in lengths (-1: its
// Content-Length), and at most kMaxSectionBytes, and all of them together at most
// kMaxSectionsBytes, checked as they are read; a transient failure is tried again as retry
// allows. onBytesWritten is told each section's fetched length once the section is in. Errors
// name the section ("initialisation section 0").
Result<std::vector<std::string>> FetchSections(http::Client& client,
                                               const StreamResources& resources,
                                               const std::vector<int64_t>& lengths,
                                               const http::RetryPolicy& retry,
                                               const std::function<void(int32_t)>& onBytesWritten,
                                               std::stop_token stop);

}  // namespace brelvantis::engine
