// SPDX-License-Identifier: MIT
// Playlist bodies come from the CDN. The parser must never crash on them, and the pieces the
// network happens to deliver must not change what it reads: the first two input bytes choose
// a chunk size, the rest is the body, parsed whole and in chunks, and the two must agree. Every
// key, map and variant index the parser hands out must name an entry, and every address it
// would fetch must be a web address without a blank, whatever the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/playlist.h"
#include "http/url.h"

namespace {

using brelvantis::Result;
using brelvantis::engine::ParsedFragment;
using brelvantis::engine::ParsedPlaylist;
using brelvantis::engine::PlaylistParser;

struct outcome {
  bool failed = false;
  std::string error;
  ParsedPlaylist playlist;
};

outcome parseInChunks(std::string_view body, std::size_t chunk) {
  // A token with a "/" in it, which must not move the base.
  PlaylistParser parser{"http://cdn.test/a/b/index.m3u8?t=x/y"};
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
  out.playlist = std::move(parser.Playlist());
  return out;
}

bool same(const ParsedFragment& a, const ParsedFragment& b) {
  // NaN durations are allowed; compare their bits' meaning, not ==.
  bool aNan = a.seconds != a.seconds;
  bool bNan = b.seconds != b.seconds;
  if (aNan != bNan || (!aNan && a.seconds != b.seconds)) return false;
  return a.url == b.url && a.range == b.range && a.mediaSequence == b.mediaSequence &&
         a.key == b.key && a.map == b.map;
}

// Every index a fragment or section holds must name an entry, whatever the input.
bool indicesHold(const ParsedPlaylist& p) {
  auto fits = [](int32_t index, std::size_t size) {
    return index >= -1 && (index < 0 || static_cast<std::size_t>(index) < size);
  };
  for (const ParsedFragment& f : p.frags) {
    if (!fits(f.key, p.keys.size()) || !fits(f.map, p.maps.size())) return false;
  }
  for (const auto& m : p.maps) {
    if (!fits(m.key, p.keys.size())) return false;
  }
  return p.frags.empty() || p.variants.empty();
}

// What a request would be made for: a web address, blanks inside it encoded.
bool fetchable(const std::string& url) {
  std::optional<std::string_view> scheme = brelvantis::http::UrlScheme(url);
  return scheme && brelvantis::http::IsWebScheme(*scheme) &&
         url.find_first_of(" \t") == std::string::npos;
}

bool addressesHold(const ParsedPlaylist& p) {
  for (const ParsedFragment& f : p.frags) {
    if (!fetchable(f.url)) return false;
  }
  for (const auto& k : p.keys) {
    if (k.Supported() && !fetchable(k.url)) return false;
  }
  for (const auto& m : p.maps) {
    if (!fetchable(m.url)) return false;
  }
  for (const auto& v : p.variants) {
    if (!fetchable(v.url)) return false;
  }
  return true;
}

bool same(const outcome& a, const outcome& b) {
  const ParsedPlaylist& x = a.playlist;
  const ParsedPlaylist& y = b.playlist;
  if (a.failed != b.failed || a.error != b.error || x.frags.size() != y.frags.size()) {
    return false;
  }
  for (std::size_t i = 0; i < x.frags.size(); ++i) {
    if (!same(x.frags[i], y.frags[i])) return false;
  }
  return x.keys == y.keys && x.maps == y.maps && x.mediaSequence == y.mediaSequence &&
         x.variants == y.variants && x.audio == y.audio;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t chunk = 1 + ((std::size_t{data[0]} << 8) | data[1]) % 4096;
  std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  outcome whole = parseInChunks(body, body.size() + 1);
  outcome pieces = parseInChunks(body, chunk);
  if (!same(whole, pieces)) std::abort();
  if (!whole.failed && !indicesHold(whole.playlist)) std::abort();
  if (!whole.failed && !addressesHold(whole.playlist)) std::abort();
  return 0;
}
