// SPDX-License-Identifier: MIT
#include "service/episode.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>

#include "core/decimal.h"
#include "http/client.h"
#include "http/url.h"

namespace brelvantis::service {
namespace {

// An address is a real stream address when it starts with "http", byte for byte.
bool isWebAddress(const std::string& address) { return address.starts_with("http"); }

}  // namespace

Episode::Episode(const Context& ctx, std::string pageUrl)
    : url_(std::move(pageUrl)), context_(&ctx) {}

std::vector<int32_t> Episode::BitRates(const EpisodeLanguage& lang) const {
  auto it = bitRates_.find(lang);
  return it == bitRates_.end() ? std::vector<int32_t>{} : it->second;
}

Result<void> Episode::collectData(std::stop_token stop) {
  Result<std::vector<playerData>> players = getPlayersDataFromUrl(*context_, url_, std::move(stop));
  if (!players) return Forward(players.error());
  if (players->empty()) return Fail("episode: video set not found");

  brelvantisIds_.emplace();
  bitRates_.clear();
  languages_.clear();

  // Every item is applied, so a later clip overwrites what an earlier one wrote.
  bool found = false;
  for (const playlistItem& item : players->front().playlist) {
    Result<void> applied = handlePlaylistItem(item);
    if (!applied) {
      if (applied.error().Is(NotFound())) continue;
      return applied;
    }
    found = true;
  }
  if (!found) return Fail("episode: video set not found");
  return {};
}

Result<void> Episode::handlePlaylistItem(const playlistItem& pi) {
  if (const auto* clip = std::get_if<playlistItemClip>(&pi.kind)) {
    return handlePlaylistItemClip(*clip);
  }
  const auto& container = std::get<playlistItemContainer>(pi.kind);
  bool found = false;
  for (const playlistItem& child : container.items) {
    Result<void> applied = handlePlaylistItem(child);
    if (!applied) {
      if (applied.error().Is(NotFound())) continue;
      return applied;
    }
    // The season comes from the container's title ("Season 2"), read after each child that
    // held a clip; with nested containers the outermost one is read last and wins.
    std::size_t blank = container.title.rfind(' ');
    std::string season =
        blank == std::string::npos ? container.title : container.title.substr(blank + 1);
    std::expected<int32_t, NumberError> number = ParseDecimal<int32_t>(season);
    if (!number) return Fail("episode: can't parse season number (\"" + season + "\")");
    seasonNum_ = *number;
    found = true;
  }
  if (!found) return Forward(NotFound());
  return {};
}

Result<void> Episode::handlePlaylistItemClip(const playlistItemClip& clip) {
  if (clip.videoSet.empty()) return Forward(NotFound());

  static constexpr std::string_view kSeparator = " - ";
  std::size_t separator = clip.title.find(kSeparator);
  title_ = separator == std::string::npos ? clip.title
                                          : clip.title.substr(separator + kSeparator.size());
  summary_ = clip.description;

  if (!brelvantisIds_) brelvantisIds_.emplace();
  for (const videoItem& video : clip.videoSet) {
    const EpisodeLanguage& lang = video.languageMode;
    authToken_ = video.authToken;  // one token serves every language mode: the last one wins
    (*brelvantisIds_)[lang] = video.brelvantisId;
    std::vector<int32_t>& rates = bitRates_[lang];
    rates.clear();
    if (isWebAddress(video.sdUrl)) rates.insert(rates.end(), {750, 1500});
    if (isWebAddress(video.hdUrl)) rates.insert(rates.end(), {2000, 2500});
    if (isWebAddress(video.hd1080Url)) rates.push_back(4000);
    languages_.push_back(lang);
  }
  episodeNum_ = clip.number;
  return {};
}

Result<std::string> Episode::getBrelvantisId(const EpisodeLanguage& lang) {
  if (!brelvantisIds_) {
    Result<void> collected = collectData(context_->stop);
    if (!collected) return Forward(collected.error());
  }
  if (brelvantisIds_->size() == 1) return brelvantisIds_->begin()->second;
  auto it = brelvantisIds_->find(lang);
  if (it == brelvantisIds_->end()) return Fail("episode: lang not found");
  return it->second;
}

int32_t Episode::FixBitrate(int32_t bitrate, const EpisodeLanguage& lang) const {
  auto it = bitRates_.find(lang);
  if (it == bitRates_.end() || it->second.empty()) return bitrate;
  const std::vector<int32_t>& offered = it->second;
  if (bitrate == 0) {
    int32_t highest = 0;
    for (int32_t rate : offered) highest = std::max(highest, rate);
    return highest;
  }
  int32_t nearest = offered.front();
  int64_t nearestDistance = INT64_MAX;
  for (int32_t rate : offered) {
    // 64 bits: the distance between two 32-bit values can exceed 32 bits.
    int64_t distance = std::abs(int64_t{rate} - int64_t{bitrate});
    if (distance < nearestDistance) {
      nearest = rate;
      nearestDistance = distance;
    }
  }
  return nearest;
}

Result<std::string> Episode::GetStreamUrl(int32_t bitrate, const EpisodeLanguage& lang) {
  Result<std::string> id = getBrelvantisId(lang);
  if (!id) return Forward(id.error());
  if (authToken_.empty()) return Fail("Couldn't find auth token");
  const int32_t rate = FixBitrate(bitrate, lang);
  // The token is appended as stored: it carries its own "?" and fields.
  return "http://" + context_->cdnHost + "/038C48/SV/480/" + *id + "/" + *id + "-480-" +
         std::to_string(rate) + "K.mp4.m3u8" + authToken_;
}

Result<std::shared_ptr<engine::M3u8>> Episode::GetStream(int32_t bitRate,
                                                         const EpisodeLanguage& language) {
  Result<std::string> address = GetStreamUrl(bitRate, language);
  if (!address) return Forward(address.error());
  // Playlists and segments go through the engine's plain client: the CDN gets no site cookies.
  Result<std::shared_ptr<engine::M3u8>> stream =
      engine::New(*address, context_->stop, context_->retry);
  if (stream) return stream;
  // An error text names the playlist without the authorisation text appended to it, whatever
  // it starts with: the client drops only what follows a "?" or "#".
  const std::string shown = http::RedactUrl(*address);
  const std::string playlist = address->substr(0, address->size() - authToken_.size());
  if (shown.size() <= playlist.size()) return stream;
  std::string message = stream.error().message();
  for (std::size_t at = message.find(shown); at != std::string::npos;
       at = message.find(shown, at + playlist.size())) {
    message.replace(at, shown.size(), playlist);
  }
  return std::unexpected(Error(std::move(message), stream.error()));  // of the same kind
}

}  // namespace brelvantis::service
