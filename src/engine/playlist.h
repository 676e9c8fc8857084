// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "engine/aes128_cbc.h"

namespace brelvantis::engine {

// A sub-range of a resource: `length` bytes from `offset`.
struct ByteRange {
  int64_t length = 0;
  int64_t offset = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// A key that an #EXT-X-KEY tag names for the segments after it. METHOD=NONE names none.
struct SegmentKey {
  std::string method;          // METHOD as written: "AES-128", or one not read here
  std::string keyFormat;       // KEYFORMAT, "identity" when the tag has none
  std::string url;             // for AES-128 in the identity format, its resolved URI
  std::optional<AesBlock> iv;  // for AES-128 in the identity format, its IV if given
  // Whether a segment under this key can be deciphered: AES-128 in the identity format. Any
  // other is recorded so that the caller can refuse the stream, naming what it is.
  bool Supported() const { return method == "AES-128" && keyFormat == "identity"; }
  friend bool operator==(const SegmentKey&, const SegmentKey&) = default;
};

// An initialisation section that an #EXT-X-MAP tag names for the segments after it.
struct InitSection {
  std::string url;                 // resolved URI
  std::optional<ByteRange> range;  // from its BYTERANGE; none: the whole resource
  int32_t key = -1;  // index in ParsedPlaylist::keys of the key over the tag, or -1: clear
  friend bool operator==(const InitSection&, const InitSection&) = default;
};

// One media segment as the playlist names it.
struct ParsedFragment {
  double seconds = 0;              // from its #EXTINF tag
  std::string url;                 // absolute address
  std::optional<ByteRange> range;  // from #EXT-X-BYTERANGE; none: the whole resource
  // #EXT-X-MEDIA-SEQUENCE plus the segment's position; the IV of a key that names none.
  int64_t mediaSequence = 0;
  // Index in ParsedPlaylist::keys of the key it is encrypted with, or -1: clear. When keys of
  // several formats apply, the identity one; without one, another, which is not Supported.
  int32_t key = -1;
  int32_t map = -1;  // index in ParsedPlaylist::maps of its initialisation section, or -1
};

// One #EXT-X-STREAM-INF variant of a master playlist.
struct Variant {
  std::string url;         // resolved address
  int64_t bandwidth = 0;   // BANDWIDTH, bits per second
  std::string audioGroup;  // AUDIO, the GROUP-ID of its audio renditions; "" when none
  friend bool operator==(const Variant&, const Variant&) = default;
};

// One #EXT-X-MEDIA rendition of TYPE=AUDIO.
struct AudioRendition {
  std::string groupId;
  std::string url;  // resolved URI; "" when the audio is inside the variants' own stream
  friend bool operator==(const AudioRendition&, const AudioRendition&) = default;
};

// Everything read from one playlist. A media playlist has fragments and no variants; a master
// playlist variants and no fragments; a playlist with both fails.
struct ParsedPlaylist {
  std::vector<ParsedFragment> frags;  // in playlist order
  // Each distinct key and initialisation section once per run of tags that name it; a
  // fragment's index into these says which applies, so equal indices mean the same one.
  std::vector<SegmentKey> keys;
  std::vector<InitSection> maps;
  int64_t mediaSequence = 0;  // the first segment's, from #EXT-X-MEDIA-SEQUENCE
  std::vector<Variant> variants;
  std::vector<AudioRendition> audio;
};

// The variant a master playlist is followed to: the highest BANDWIDTH (the first of equals)
// among those that carry their own audio, that is without an AUDIO group whose every rendition
// is a separate stream. Fails when no variant does.
Result<std::size_t> BestVariant(const ParsedPlaylist& playlist);

// The longest line the playlist may hold, its line feed included. A longer line fails the
// playlist.
inline constexpr std::size_t kMaxPlaylistLine = 64 * 1024;

// Reads an HLS playlist fed in chunks of any size, so the body never has to be held whole.
// Feed returns false once nothing more will be read (the end-list tag); Finish takes a last
// line that had no line feed. Every line but the first, which must be "#EXTM3U" exactly, is
// read without the spaces and tabs at its ends. Lines that start with "#" are tags or
// comments, never addresses; blank lines are skipped; tags between #EXTINF and its address
// apply to that segment. Addresses of segments, keys, sections, variants and renditions are
// resolved against playlistUrl by http::ResolveReference (RFC 3986); those the program would
// fetch must be web addresses (http or https, in any letter case).
class PlaylistParser {
 public:
  // playlistUrl: the address the playlist finally came from, after any redirect.
  explicit PlaylistParser(std::string playlistUrl) : playlistUrl_(std::move(playlistUrl)) {}

  // Fails with "Not m3u8 playlist", "Invalid fragment duration on line N:8", "playlist line N
  // does not fit in 65536 bytes", "the playlist is a delta update (#EXT-X-SKIP): segments are
  // left out", "playlist line N: <what is wrong>" for an address of another scheme or a tag
  // this parser reads (#EXT-X-KEY, #EXT-X-MAP, #EXT-X-BYTERANGE, #EXT-X-MEDIA-SEQUENCE,
  // #EXT-X-STREAM-INF, #EXT-X-MEDIA) that it cannot use as written; Finish also with "N of M
  // segments are gaps (#EXT-X-GAP)" once the whole playlist is read, since a video with a
  // hole is not the episode.
  Result<bool> Feed(std::string_view chunk);
  Result<void> Finish();
  // The fragments read so far, in playlist order.
  std::vector<ParsedFragment>& Fragments() { return playlist_.frags; }
  // Everything read so far.
  ParsedPlaylist& Playlist() { return playlist_; }

 private:
  Result<bool> Line(std::string_view text);
  Result<void> Tag(std::string_view text, long number);
  Result<void> Address(std::string_view text, long number);
  // An address as written in the playlist, made absolute.
  std::string Resolve(std::string_view address) const;
  // The same for an address the program will fetch; fails with "<what> has the scheme ...",
  // naming the scheme alone, when it is not a web address.
  Result<std::string> ResolveWeb(std::string_view address, std::string_view what) const;
  Result<void> KeyTag(std::string_view attributes);
  Result<void> MapTag(std::string_view attributes);
  Result<void> ByteRangeTag(std::string_view value);
  Result<void> MediaSequenceTag(std::string_view value);
  Result<void> StreamInfTag(std::string_view attributes);
  Result<void> MediaTag(std::string_view attributes);
  int32_t CurrentKey() const;
  std::unexpected<Error> AddressMissing(long number, std::string_view tagName) const;

  std::string playlistUrl_;
  std::string partial_;  // bytes of a line whose line feed has not arrived yet
  ParsedPlaylist playlist_;
  long lineNumber_ = 0;  // of the next line, from 0
  bool done_ = false;
  // A segment whose #EXTINF has been read and whose address has not.
  bool pending_ = false;
  double pendingSeconds_ = 0;
  long pendingLine_ = 0;  // of the #EXTINF or #EXT-X-STREAM-INF awaiting its address, from 1
  // An #EXT-X-BYTERANGE awaiting the next address; without its offset when it gave none.
  std::optional<int64_t> pendingRangeLength_;
  std::optional<int64_t> pendingRangeOffset_;
  bool pendingGap_ = false;                // an #EXT-X-GAP awaiting the next address
  std::size_t gaps_ = 0;                   // segments marked as gaps
  std::optional<Variant> pendingVariant_;  // an #EXT-X-STREAM-INF awaiting its address
  std::vector<int32_t> currentKeys_;       // in force now, at most one per KEYFORMAT
  int32_t currentMap_ = -1;
  bool mediaSequenceSeen_ = false;
  // Where the last range of each address ended, for a range that gives no offset.
  std::unordered_map<std::string, int64_t> rangeEnds_;
};

// The whole body at once: the fragments of the playlist fetched from playlistUrl.
Result<std::vector<ParsedFragment>> ParsePlaylist(std::string_view playlistUrl,
                                                  std::string_view body);
// The same, with everything else it read.
Result<ParsedPlaylist> ReadPlaylist(std::string_view playlistUrl, std::string_view body);

}  // namespace brelvantis::engine
