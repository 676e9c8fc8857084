// SPDX-License-Identifier: MIT
#include "engine/playlist.h"

#include "core/decimal.h"

namespace brelvantis::engine {
namespace {

constexpr std::string_view kExtinf = "#EXTINF:";

Error invalidDuration(long lineNumber) {
  return Error("Invalid fragment duration on line " + std::to_string(lineNumber) + ":8");
}

}  // namespace

std::string_view PlaylistBaseUrl(std::string_view playlistUrl) {
  std::size_t slash = playlistUrl.rfind('/');
  if (slash == std::string_view::npos) return {};
  return playlistUrl.substr(0, slash + 1);
}

Result<bool> playlistParser::line(std::string_view text) {
  long number = lineNumber_++;
  if (number == 0) {
    if (text != "#EXTM3U") return Fail("Not m3u8 playlist");
    return true;
  }
  if (pending_) {
    // The line after #EXTINF is the address, whatever it holds.
    parsedFragment frag;
    frag.seconds = pendingSeconds_;
    if (text.starts_with("http")) {
      frag.url = text;
    } else {
      frag.url.reserve(baseUrl_.size() + text.size());
      frag.url.append(baseUrl_).append(text);
    }
    frags_.push_back(std::move(frag));
    pending_ = false;
    return true;
  }
  if (text.size() > kExtinf.size() && text.starts_with(kExtinf)) {
    std::size_t comma = text.find(',');
    // A tag without the comma that ends the duration cannot be read either.
    if (comma == std::string_view::npos) return std::unexpected(invalidDuration(number + 1));
    // The standard float syntax, "inf" and "nan" included; past the double range fails, below
    // it is 0.
    std::expected<double, NumberError> seconds =
        ParseDecimalOrSpecial<double>(text.substr(kExtinf.size(), comma - kExtinf.size()));
    if (!seconds) return std::unexpected(invalidDuration(number + 1));
    pending_ = true;
    pendingSeconds_ = *seconds;
    return true;
  }
  if (text == "#EXT-X-ENDLIST") return false;
  return true;
}

Result<bool> playlistParser::Feed(std::string_view chunk) {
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
    Result<bool> more = line(text);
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

Result<void> playlistParser::Finish() {
  if (done_ || partial_.empty()) {
    done_ = true;
    return {};
  }
  done_ = true;
  std::string_view text = partial_;
  if (text.ends_with('\r')) text.remove_suffix(1);
  Result<bool> more = line(text);
  partial_.clear();
  if (!more) return std::unexpected(more.error());
  return {};
}

Result<std::vector<parsedFragment>> ParsePlaylist(std::string_view playlistUrl,
                                                  std::string_view body) {
  playlistParser parser{std::string(PlaylistBaseUrl(playlistUrl))};
  Result<bool> fed = parser.Feed(body);
  if (!fed) return std::unexpected(fed.error());
  Result<void> finished = parser.Finish();
  if (!finished) return std::unexpected(finished.error());
  return std::move(parser.Fragments());
}

}  // namespace brelvantis::engine
