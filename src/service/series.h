// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/error.h"
#include "service/context.h"
#include "service/episode_list.h"

namespace brelvantis::service {

// One show of the service: what its show endpoint said about it and, once loaded, its
// episodes. Made by Client::GetSeries; belongs to the caller.
class Series {
 public:
  Series(const Context& context, int32_t showId, std::string name, std::string description,
         std::string posterUrl, std::string slug);

  int32_t ShowId() const { return showId_; }
  const std::string& Title() const { return name_; }
  const std::string& Description() const { return description_; }
  const std::string& PosterUrl() const { return posterUrl_; }
  const std::string& Slug() const { return slug_; }

  // Episode number ep (counting from 1). Before GetAllEpisodes has loaded the list, asks the
  // listing for that one place (not stored); afterwards answers from the list without a
  // request. NotFound() when there is no episode there.
  Result<std::shared_ptr<Episode>> GetEpisode(int32_t ep);

  // Every episode of the show, each filled from its page. The first successful call stores
  // the list (an empty one too) and later calls return it without a request; after an error
  // nothing is stored, so the next call searches again. The list shares its episodes with
  // the Series.
  Result<EpisodeList> GetAllEpisodes();

 private:
  const Context* context_;  // never null; a pointer so a Series can be assigned
  int32_t showId_;
  std::string name_;
  std::string description_;
  std::string posterUrl_;
  std::string slug_;                     // exactly as the caller gave it
  std::optional<EpisodeList> episodes_;  // absent until loaded; an empty list is loaded
};

// Builds the Series of showSlug from the show endpoint's reply object. "status" must be true
// and "info" must hold "show_id", "title", "vod_summary_400" and "show_thumbnail"; otherwise
// the result is NotFound(). A key of another JSON kind than expected (a "status" that is not a
// boolean, an "info" that is not an object, a field that is not a string) counts as missing.
// A "show_id" that is not a decimal 64-bit integer gives the number parser's error; a value
// beyond 32 bits keeps its low 32 bits.
Result<Series> SeriesFromShowReply(const Context& context, const std::string& showSlug,
                                   const nlohmann::json& reply);

}  // namespace brelvantis::service
