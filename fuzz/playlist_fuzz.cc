// SPDX-License-Identifier: MIT
// Playlist bodies come from the CDN. The parser must never crash on them, and the pieces the
// network happens to deliver must not change what it reads: the first two input bytes choose
// a chunk size, the rest is the body, parsed whole and in chunks, and the two must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/playlist.h"

namespace {

using brelvantis::Result;
using brelvantis::engine::parsedFragment;
using brelvantis::engine::playlistParser;

struct outcome {
  bool failed = false;
  std::string error;
  std::vector<parsedFragment> frags;
};

outcome parseInChunks(std::string_view body, std::size_t chunk) {
  playlistParser parser{"http://cdn.test/a/"};
  outcome out;
  for (std::size_t at = 0; at < body.size(); at += chunk) {
    Result<bool> more = parser.Feed(body.substr(at, chunk));
    if (!more) {
      out.failed = true;
      out.error = more.error().message();
      return out;
    }
    if (!*more) break;
  }
  Result<void> finished = parser.Finish();
  if (!finished) {
    out.failed = true;
    out.error = finished.error().message();
    return out;
  }
  out.frags = std::move(parser.Fragments());
  return out;
}

bool same(const outcome& a, const outcome& b) {
  if (a.failed != b.failed || a.error != b.error || a.frags.size() != b.frags.size()) return false;
  for (std::size_t i = 0; i < a.frags.size(); ++i) {
    if (a.frags[i].url != b.frags[i].url) return false;
    // NaN durations are allowed; compare their bits' meaning, not ==.
    bool aNan = a.frags[i].seconds != a.frags[i].seconds;
    bool bNan = b.frags[i].seconds != b.frags[i].seconds;
    if (aNan != bNan || (!aNan && a.frags[i].seconds != b.frags[i].seconds)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t chunk = 1 + ((std::size_t{data[0]} << 8) | data[1]) % 4096;
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  outcome whole = parseInChunks(body, body.size() + 1);
  outcome pieces = parseInChunks(body, chunk);
  if (!same(whole, pieces)) std::abort();
  return 0;
}
