// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "engine/m3u8.h"
#include "service/context.h"
#include "service/player_data.h"

namespace brelvantis::service {

// A language mode exactly as the service writes it ("sub", "dub"); compared byte for byte.
using EpisodeLanguage = std::string;
// The kind of an episode; nothing assigns one yet.
using EpisodeType = std::string;

// One episode of a show. Created with its page address only; collectData fills the rest from
// the player data of that page. One thread at a time.
class Episode {
 public:
  Episode(const Context& context, std::string url);

  int32_t SeasonNumber() const { return seasonNum_; }
  float EpisodeNumber() const { return episodeNum_; }
  const std::string& Title() const { return title_; }
  const std::string& Summary() const { return summary_; }
  const std::string& Url() const { return url_; }
  // One entry per video met, in page order; a mode offered twice is listed twice.
  const std::vector<EpisodeLanguage>& Languages() const { return languages_; }
  // The bitrates (kbit/s, ascending) offered for lang; empty when it has none.
  std::vector<int32_t> BitRates(const EpisodeLanguage& lang) const;
  // Every language mode's bitrates.
  const std::map<EpisodeLanguage, std::vector<int32_t>>& AllBitRates() const { return bitRates_; }

  // Fetches the page and fills the episode from its first player's playlist. A stop request
  // cancels the fetch.
  Result<void> collectData(std::stop_token stop = {});

  // The bitrate to ask for: the highest offered for 0, else the offered one nearest to
  // bitrate (the lower on a tie), else bitrate itself when lang offers none.
  int32_t FixBitrate(int32_t bitrate, const EpisodeLanguage& lang) const;
  // The address of the HLS playlist on the CDN, with the authorisation token appended.
  // Collects the episode first if it never was.
  Result<std::string> GetStreamUrl(int32_t bitrate, const EpisodeLanguage& lang);
  // Opens the playlist at GetStreamUrl through the CDN client; the context's stop cancels its
  // requests (the playlist, its keys) and the waits between their tries.
  Result<std::shared_ptr<engine::M3u8>> GetStream(int32_t bitRate, const EpisodeLanguage& language);

  // Steps of collectData, used inside the service layer.
  // The video id for lang, or the only one when there is one; collects on first use, under
  // the context's stop.
  Result<std::string> getBrelvantisId(const EpisodeLanguage& lang);
  // Applies one playlist item; NotFound() when it holds no clip with videos.
  Result<void> handlePlaylistItem(const playlistItem& pi);
  // Takes title, summary, number, token, ids and bitrates from a clip with videos.
  Result<void> handlePlaylistItemClip(const playlistItemClip& clip);

 private:
  int32_t seasonNum_ = 0;
  float episodeNum_ = 0;
  EpisodeType episodeType_;
  std::string title_;
  std::string summary_;
  std::vector<EpisodeLanguage> languages_;
  std::map<EpisodeLanguage, std::vector<int32_t>> bitRates_;
  std::string url_;
  std::optional<std::map<EpisodeLanguage, std::string>> brelvantisIds_;  // absent: not collected
  std::string authToken_;
  const Context* context_;
};

}  // namespace brelvantis::service
