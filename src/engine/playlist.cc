// SPDX-License-Identifier: MIT
#include "engine/playlist.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/blanks.h"
#include "core/decimal.h"
#include "core/quote.h"
#include "engine/attribute_list.h"
#include "http/url.h"

namespace brelvantis::engine {
namespace {

constexpr std::string_view kExtinf = "#EXTINF:";

constexpr std::string_view kIdentity = "identity";

// Whether a line is the tag name, alone or with a value after its colon.
bool isTag(std::string_view text, std::string_view name) {
  return text.starts_with(name) && (text.size() == name.size() || text[name.size()] == ':');
}

Error invalidDuration(long lineNumber) {
  return Error("Invalid fragment duration on line " + std::to_string(lineNumber) + ":8");
}

// "<n>[@<o>]" as #EXT-X-BYTERANGE and a map's BYTERANGE write it.
struct rangeText {
  int64_t length = 0;
  std::optional<int64_t> offset;
};

Result<rangeText> parseRange(std::string_view text) {
  std::size_t at = text.find('@');
  rangeText range;
  std::expected<int64_t, NumberError> length = ParseDigits<int64_t>(text.substr(0, at));
  if (!length) return Fail("length is not a decimal integer below 2^63");
  // A segment of no bytes cannot be asked for with a Range request.
  if (*length == 0) return Fail("length is 0");
  range.length = *length;
  if (at != std::string_view::npos) {
    std::expected<int64_t, NumberError> offset = ParseDigits<int64_t>(text.substr(at + 1));
    if (!offset) return Fail("offset is not a decimal integer below 2^63");
    range.offset = *offset;
  }
  return range;
}

std::unexpected<Error> lineError(long number, std::string_view what) {
  std::string message = "playlist line " + std::to_string(number) + ": ";
  message.append(what);
  return Fail(std::move(message));
}

}  // namespace

Result<bool> PlaylistParser::Line(std::string_view line) {
  long number = lineNumber_++;
  if (number == 0) {
    // The first line is taken as it stands: a playlist begins with exactly this.
    if (line != "#EXTM3U") return Fail("Not m3u8 playlist");
    return true;
  }
  // Blanks around a line (a trailing space, a tab) are a packager's slip and part of no
  // address or tag.
  const std::string_view text = TrimBlanks(line);
  if (text.empty()) return true;
  if (text.front() != '#') {
    Result<void> taken = Address(text, number + 1);
    if (!taken) return Forward(taken.error());
    return true;
  }
  if (text.size() > kExtinf.size() && text.starts_with(kExtinf)) {
    // The duration ends at the comma before the title; packagers that write no title often
    // leave out the comma too, and then it is the whole value.
    std::string_view duration = text.substr(kExtinf.size());
    duration = duration.substr(0, duration.find(','));
    // The standard float syntax, "inf" and "nan" included; past the double range fails, below
    // it is 0.
    std::expected<double, NumberError> seconds = ParseDecimalOrSpecial<double>(duration);
    if (!seconds) return std::unexpected(invalidDuration(number + 1));
    // Dropping the earlier segment would shift every later one's media sequence number, and
    // with it the IV that deciphers it.
    if (pending_ || pendingVariant_) return AddressMissing(number + 1, "#EXTINF");
    pending_ = true;
    pendingSeconds_ = *seconds;
    pendingLine_ = number + 1;
    return true;
  }
  if (text == "#EXT-X-ENDLIST") return false;
  // A delta update names only the newest segments and says how many it skipped: what it left
  // out is nowhere to be had.
  if (isTag(text, "#EXT-X-SKIP")) {
    return Fail("the playlist is a delta update (#EXT-X-SKIP): segments are left out");
  }
  if (isTag(text, "#EXT-X-GAP")) {
    pendingGap_ = true;
    return true;
  }
  if (text.starts_with("#EXT-X-STREAM-INF:") && (pending_ || pendingVariant_)) {
    return AddressMissing(number + 1, "#EXT-X-STREAM-INF");
  }
  Result<void> read = Tag(text, number + 1);
  if (!read) return Forward(read.error());
  return true;
}

std::unexpected<Error> PlaylistParser::AddressMissing(long number, std::string_view tagName) const {
  std::string what(tagName);
  what.append(" before the address of the ")
      .append(pending_ ? "segment" : "variant stream")
      .append(" on line ")
      .append(std::to_string(pendingLine_));
  return lineError(number, what);
}

Result<void> PlaylistParser::Tag(std::string_view text, long number) {
  struct reader {
    std::string_view name;  // with its colon
    Result<void> (PlaylistParser::*read)(std::string_view);
  };
  static constexpr reader kReaders[] = {
      {"#EXT-X-KEY:", &PlaylistParser::KeyTag},
      {"#EXT-X-MAP:", &PlaylistParser::MapTag},
      {"#EXT-X-BYTERANGE:", &PlaylistParser::ByteRangeTag},
      {"#EXT-X-MEDIA-SEQUENCE:", &PlaylistParser::MediaSequenceTag},
      {"#EXT-X-STREAM-INF:", &PlaylistParser::StreamInfTag},
      {"#EXT-X-MEDIA:", &PlaylistParser::MediaTag},
  };
  for (const reader& r : kReaders) {
    if (!text.starts_with(r.name)) continue;
    Result<void> read = (this->*r.read)(text.substr(r.name.size()));
    if (read) return {};
    std::string what(r.name);  // its colon separates it from the reason
    what.append(" ").append(read.error().message());
    return lineError(number, what);
  }
  return {};  // other tags and comments
}

std::string PlaylistParser::Resolve(std::string_view address) const {
  return http::ResolveReference(playlistUrl_, address);
}

Result<std::string> PlaylistParser::ResolveWeb(std::string_view address,
                                               std::string_view what) const {
  std::string url = Resolve(address);
  // Only a base without a scheme leaves an address without one, and a playlist that was
  // fetched has one: such an address goes on to fail as the request it makes.
  std::optional<std::string_view> scheme = http::UrlScheme(url);
  if (scheme && !http::IsWebScheme(*scheme)) {
    // The scheme alone: the rest may be a key itself (data:) or a token.
    std::string message(what);
    message.append(" has the scheme ")
        .append(Quote(*scheme))
        .append(", which is not supported (only http and https are)");
    return Fail(std::move(message));
  }
  return url;
}

Result<void> PlaylistParser::Address(std::string_view text, long number) {
  std::optional<int64_t> rangeLength = std::exchange(pendingRangeLength_, std::nullopt);
  std::optional<int64_t> rangeOffset = std::exchange(pendingRangeOffset_, std::nullopt);
  const bool gap = std::exchange(pendingGap_, false);
  auto fail = [number](std::string_view what) { return lineError(number, what); };
  if (pendingVariant_) {
    if (!playlist_.frags.empty()) return fail("the playlist has both segments and variant streams");
    Result<std::string> url = ResolveWeb(text, "the variant stream address");
    if (!url) return fail(url.error().message());
    Variant variant = std::move(*pendingVariant_);
    pendingVariant_.reset();
    variant.url = std::move(*url);
    playlist_.variants.push_back(std::move(variant));
    return {};
  }
  // An address that follows no #EXTINF names no segment (one that follows a bare "#EXTINF:"
  // is skipped with it), but a range over it still moves where the next range of it begins.
  const bool segment = std::exchange(pending_, false);
  if (segment && !playlist_.variants.empty()) {
    return fail("the playlist has both segments and variant streams");
  }
  // An address that names no segment is never fetched, whatever its scheme.
  Result<std::string> resolved =
      segment ? ResolveWeb(text, "the segment address") : Result<std::string>(Resolve(text));
  if (!resolved) return fail(resolved.error().message());
  std::string& url = *resolved;
  std::optional<ByteRange> range;
  if (rangeLength) {
    std::optional<int64_t> offset = rangeOffset;
    if (!offset) {
      auto previous = rangeEnds_.find(url);
      if (previous != rangeEnds_.end()) offset = previous->second;
    }
    if (!offset) {
      if (segment) {
        return fail("#EXT-X-BYTERANGE without an offset, and no earlier range of this address");
      }
    } else if (*offset > std::numeric_limits<int64_t>::max() - *rangeLength) {
      if (segment) return fail("#EXT-X-BYTERANGE ends beyond 9223372036854775807");
    } else {
      range = ByteRange{*rangeLength, *offset};
      rangeEnds_[url] = *offset + *rangeLength;
    }
  }
  if (!segment) return {};
  if (gap) ++gaps_;
  ParsedFragment frag;
  frag.seconds = pendingSeconds_;
  frag.url = std::move(url);
  frag.range = range;
  const auto position = static_cast<int64_t>(playlist_.frags.size());
  if (playlist_.mediaSequence > std::numeric_limits<int64_t>::max() - position) {
    return fail("media sequence number beyond 9223372036854775807");
  }
  frag.mediaSequence = playlist_.mediaSequence + position;
  frag.key = CurrentKey();
  frag.map = currentMap_;
  playlist_.frags.push_back(std::move(frag));
  return {};
}

int32_t PlaylistParser::CurrentKey() const {
  for (int32_t key : currentKeys_) {
    if (playlist_.keys[static_cast<std::size_t>(key)].keyFormat == kIdentity) return key;
  }
  return currentKeys_.empty() ? -1 : currentKeys_.front();
}

Result<void> PlaylistParser::KeyTag(std::string_view attributes) {
  Result<AttributeList> list = AttributeList::Parse(attributes);
  if (!list) return Forward(list.error());
  Result<std::string> method = list->EnumeratedString("METHOD");
  if (!method) return Forward(method.error());
  if (*method == "NONE") {
    currentKeys_.clear();
    return {};
  }
  SegmentKey key;
  key.method = std::move(*method);
  key.keyFormat = kIdentity;
  if (list->Has("KEYFORMAT")) {
    Result<std::string> format = list->QuotedString("KEYFORMAT");
    if (!format) return Forward(format.error());
    key.keyFormat = std::move(*format);
  }
  // Only a key this program can use is read further; any other is refused by name later.
  if (key.Supported()) {
    Result<std::string> uri = list->QuotedString("URI");
    if (!uri) return Forward(uri.error());
    if (uri->empty()) return Fail("attribute URI is empty");
    Result<std::string> url = ResolveWeb(*uri, "attribute URI");
    if (!url) return Forward(url.error());
    key.url = std::move(*url);
    if (list->Has("IV")) {
      Result<std::string> iv = list->HexadecimalSequence("IV");
      if (!iv) return Forward(iv.error());
      if (iv->size() != kAesBlockSize) return Fail("attribute IV is not 16 bytes");
      AesBlock block{};
      std::copy(iv->begin(), iv->end(), block.begin());
      key.iv = block;
    }
  }
  // A tag replaces the key of its own format and leaves the others in force.
  auto sameFormat = std::find_if(currentKeys_.begin(), currentKeys_.end(), [&](int32_t k) {
    return playlist_.keys[static_cast<std::size_t>(k)].keyFormat == key.keyFormat;
  });
  if (sameFormat != currentKeys_.end() &&
      playlist_.keys[static_cast<std::size_t>(*sameFormat)] == key) {
    return {};  // the same key again
  }
  const auto index = static_cast<int32_t>(playlist_.keys.size());
  playlist_.keys.push_back(std::move(key));
  if (sameFormat != currentKeys_.end()) {
    *sameFormat = index;
  } else {
    currentKeys_.push_back(index);
  }
  return {};
}

Result<void> PlaylistParser::MapTag(std::string_view attributes) {
  Result<AttributeList> list = AttributeList::Parse(attributes);
  if (!list) return Forward(list.error());
  Result<std::string> uri = list->QuotedString("URI");
  if (!uri) return Forward(uri.error());
  if (uri->empty()) return Fail("attribute URI is empty");
  InitSection section;
  Result<std::string> url = ResolveWeb(*uri, "attribute URI");
  if (!url) return Forward(url.error());
  section.url = std::move(*url);
  if (list->Has("BYTERANGE")) {
    Result<std::string> text = list->QuotedString("BYTERANGE");
    if (!text) return Forward(text.error());
    Result<rangeText> range = parseRange(*text);
    if (!range) return Forward(range.error());
    // A section follows no segment whose range it could continue.
    if (!range->offset) return Fail("attribute BYTERANGE has no offset");
    if (*range->offset > std::numeric_limits<int64_t>::max() - range->length) {
      return Fail("attribute BYTERANGE ends beyond 9223372036854775807");
    }
    section.range = ByteRange{range->length, *range->offset};
  }
  section.key = CurrentKey();
  if (currentMap_ >= 0 && playlist_.maps[static_cast<std::size_t>(currentMap_)] == section) {
    return {};  // the same section again
  }
  currentMap_ = static_cast<int32_t>(playlist_.maps.size());
  playlist_.maps.push_back(std::move(section));
  return {};
}

Result<void> PlaylistParser::ByteRangeTag(std::string_view value) {
  if (pendingRangeLength_) return Fail("a second one before the segment's address");
  Result<rangeText> range = parseRange(value);
  if (!range) return Forward(range.error());
  pendingRangeLength_ = range->length;
  pendingRangeOffset_ = range->offset;
  return {};
}

Result<void> PlaylistParser::MediaSequenceTag(std::string_view value) {
  // Each segment's number, and so the IV of a key that names none, hangs on this one value.
  if (mediaSequenceSeen_) return Fail("given twice");
  if (!playlist_.frags.empty()) return Fail("after the first segment");
  std::expected<int64_t, NumberError> number = ParseDigits<int64_t>(value);
  if (!number) {
    return Fail(number.error() == NumberError::kRange ? "beyond 9223372036854775807"
                                                      : "not a decimal integer");
  }
  mediaSequenceSeen_ = true;
  playlist_.mediaSequence = *number;
  return {};
}

Result<void> PlaylistParser::StreamInfTag(std::string_view attributes) {
  Result<AttributeList> list = AttributeList::Parse(attributes);
  if (!list) return Forward(list.error());
  Variant variant;
  Result<int64_t> bandwidth = list->DecimalInteger("BANDWIDTH");
  if (!bandwidth) return Forward(bandwidth.error());
  variant.bandwidth = *bandwidth;
  if (list->Has("AUDIO")) {
    Result<std::string> group = list->QuotedString("AUDIO");
    if (!group) return Forward(group.error());
    variant.audioGroup = std::move(*group);
  }
  pendingVariant_ = std::move(variant);
  pendingLine_ = lineNumber_;  // the next line's number from 0 is this one's from 1
  return {};
}

Result<void> PlaylistParser::MediaTag(std::string_view attributes) {
  Result<AttributeList> list = AttributeList::Parse(attributes);
  if (!list) return Forward(list.error());
  Result<std::string> type = list->EnumeratedString("TYPE");
  if (!type) return Forward(type.error());
  if (*type != "AUDIO") return {};
  AudioRendition rendition;
  Result<std::string> group = list->QuotedString("GROUP-ID");
  if (!group) return Forward(group.error());
  rendition.groupId = std::move(*group);
  if (list->Has("URI")) {
    Result<std::string> uri = list->QuotedString("URI");
    if (!uri) return Forward(uri.error());
    if (uri->empty()) return Fail("attribute URI is empty");
    rendition.url = Resolve(*uri);
  }
  playlist_.audio.push_back(std::move(rendition));
  return {};
}

Result<bool> PlaylistParser::Feed(std::string_view chunk) {
  if (done_) return false;
  while (!chunk.empty()) {
    std::size_t feed = chunk.find('\n');
    std::string_view piece = chunk.substr(0, feed);
    if (partial_.size() + piece.size() + 1 > kMaxPlaylistLine) {
      // With its line feed (or the one still to come) the line cannot fit. Ending quietly here
      // would pass off the first part of the playlist as all of it.
      done_ = true;
      return Fail("playlist line " + std::to_string(lineNumber_ + 1) + " does not fit in " +
                  std::to_string(kMaxPlaylistLine) + " bytes");
    }
    if (feed == std::string_view::npos) {
      partial_.append(piece);
      return true;
    }
    chunk.remove_prefix(feed + 1);
    std::string_view text = piece;
    if (!partial_.empty()) {
      partial_.append(piece);
      text = partial_;
    }
    if (text.ends_with('\r')) text.remove_suffix(1);
    Result<bool> more = Line(text);
    partial_.clear();
    if (!more) {
      done_ = true;
      return more;
    }
    if (!*more) {
      done_ = true;
      return false;
    }
  }
  return true;
}

Result<void> PlaylistParser::Finish() {
  if (!done_ && !partial_.empty()) {
    done_ = true;
    std::string_view text = partial_;
    if (text.ends_with('\r')) text.remove_suffix(1);
    Result<bool> more = Line(text);
    partial_.clear();
    if (!more) return std::unexpected(more.error());
  }
  done_ = true;
  // Whatever the server sends for a gap's address is not the video that belongs there.
  if (gaps_ > 0) {
    return Fail(std::to_string(gaps_) + " of " + std::to_string(playlist_.frags.size()) +
                " segments are gaps (#EXT-X-GAP)");
  }
  return {};
}

Result<ParsedPlaylist> ReadPlaylist(std::string_view playlistUrl, std::string_view body) {
  PlaylistParser parser{std::string(playlistUrl)};
  Result<bool> fed = parser.Feed(body);
  if (!fed) return std::unexpected(fed.error());
  Result<void> finished = parser.Finish();
  if (!finished) return std::unexpected(finished.error());
  return std::move(parser.Playlist());
}

Result<std::vector<ParsedFragment>> ParsePlaylist(std::string_view playlistUrl,
                                                  std::string_view body) {
  Result<ParsedPlaylist> playlist = ReadPlaylist(playlistUrl, body);
  if (!playlist) return Forward(playlist.error());
  return std::move(playlist->frags);
}

Result<std::size_t> BestVariant(const ParsedPlaylist& playlist) {
  // A group none of whose renditions is inside the variant's own stream leaves the video
  // without sound when only the variant is fetched.
  auto ownAudio = [&playlist](const Variant& variant) {
    if (variant.audioGroup.empty()) return true;
    bool grouped = false;
    for (const AudioRendition& rendition : playlist.audio) {
      if (rendition.groupId != variant.audioGroup) continue;
      if (rendition.url.empty()) return true;
      grouped = true;
    }
    return !grouped;
  };
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < playlist.variants.size(); ++i) {
    if (!ownAudio(playlist.variants[i])) continue;
    if (!best || playlist.variants[i].bandwidth > playlist.variants[*best].bandwidth) best = i;
  }
  if (best) return *best;
  if (playlist.variants.empty()) return Fail("the master playlist has no variant streams");
  return Fail(
      "every variant stream of the master playlist takes its audio from a separate rendition, "
      "which is not supported");
}

}  // namespace brelvantis::engine
