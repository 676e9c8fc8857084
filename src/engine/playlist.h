// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brelvantis::engine {

// One media segment as the playlist names it.
struct parsedFragment {
  double seconds = 0;  // from its #EXTINF tag
  std::string url;     // absolute address
};

// The longest line the playlist may hold, its line feed included. A longer line fails the
// playlist.
inline constexpr std::size_t kMaxPlaylistLine = 64 * 1024;

// The text of a playlist address up to and including its last "/" (query included), or ""
// when it has none; relative segment addresses are appended to it.
std::string_view PlaylistBaseUrl(std::string_view playlistUrl);

// Reads an HLS media playlist fed in chunks of any size, so the body never has to be held
// whole. Feed returns false once nothing more will be read (the end-list tag); Finish takes a
// last line that had no line feed.
class playlistParser {
 public:
  explicit playlistParser(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {}

  // Fails with "Not m3u8 playlist", "Invalid fragment duration on line N:8" or
  // "playlist line N does not fit in 65536 bytes".
  Result<bool> Feed(std::string_view chunk);
  Result<void> Finish();
  // The fragments read so far, in playlist order.
  std::vector<parsedFragment>& Fragments() { return frags_; }

 private:
  Result<bool> line(std::string_view text);

  std::string baseUrl_;
  std::string partial_;  // bytes of a line whose line feed has not arrived yet
  std::vector<parsedFragment> frags_;
  long lineNumber_ = 0;  // of the next line, from 0
  bool pending_ = false;
  double pendingSeconds_ = 0;
  bool done_ = false;
};

// The whole body at once: the fragments of the playlist fetched from playlistUrl.
Result<std::vector<parsedFragment>> ParsePlaylist(std::string_view playlistUrl,
                                                  std::string_view body);

}  // namespace brelvantis::engine
