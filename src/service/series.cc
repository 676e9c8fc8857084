// SPDX-License-Identifier: MIT
#include "service/series.h"

#include <limits>
#include <utility>

#include "core/decimal.h"
#include "core/quote.h"
#include "service/episode_search.h"

namespace brelvantis::service {
namespace {

using nlohmann::json;

// The poster images live under a fixed folder of the web site.
constexpr std::string_view kPosterPath = "/admin/uploads/default/shows/show_thumbnail/2_thumbnail/";

// The string value under key, or nullptr when it is missing or of another kind.
const std::string* stringField(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// Parses a whole text as a base-10 signed 64-bit integer: an optional "+" or "-", then one or
// more digits, nothing else (no blanks, no radix prefix).
Result<int64_t> parseInt64(std::string_view text) {
  std::expected<int64_t, NumberError> value = ParseDecimal<int64_t>(text);
  if (value) return *value;
  if (value.error() == NumberError::kRange) return Fail("integer out of range " + Quote(text));
  return Fail("invalid integer " + Quote(text));
}

}  // namespace

Series::Series(const Context& context, int32_t showId, std::string name, std::string description,
               std::string posterUrl, std::string slug)
    : context_(&context),
      showId_(showId),
      name_(std::move(name)),
      description_(std::move(description)),
      posterUrl_(std::move(posterUrl)),
      slug_(std::move(slug)) {}

Result<std::shared_ptr<Episode>> Series::GetEpisode(int32_t ep) {
  if (!episodes_) return SearchForEpisodeAt(*context_, showId_, ep);
  if (ep < 1 || static_cast<std::size_t>(ep) > episodes_->size()) return Forward(NotFound());
  return (*episodes_)[static_cast<std::size_t>(ep) - 1];
}

Result<EpisodeList> Series::GetAllEpisodes() {
  if (!episodes_) {
    Result<EpisodeList> all =
        searchForEpisodes(*context_, showId_, std::numeric_limits<int32_t>::max(), 0);
    if (!all) return Forward(all.error());
    episodes_ = std::move(*all);
  }
  return *episodes_;
}

Result<Series> SeriesFromShowReply(const Context& context, const std::string& showSlug,
                                   const json& reply) {
  auto status = reply.find("status");
  if (status == reply.end() || !status->is_boolean() || !status->get<bool>()) {
    return Forward(NotFound());
  }
  auto info = reply.find("info");
  if (info == reply.end() || !info->is_object()) return Forward(NotFound());

  const std::string* showIdText = stringField(*info, "show_id");
  if (showIdText == nullptr) return Forward(NotFound());
  Result<int64_t> showId = parseInt64(*showIdText);
  if (!showId) return Forward(showId.error());

  // All three are checked before any is used: a show missing one is not returned in part.
  const std::string* title = stringField(*info, "title");
  const std::string* summary = stringField(*info, "vod_summary_400");
  const std::string* thumbnail = stringField(*info, "show_thumbnail");
  if (title == nullptr || summary == nullptr || thumbnail == nullptr) return Forward(NotFound());

  // Ids are 32-bit on our side; a wider one keeps its low 32 bits (the conversion is modular).
  const auto id32 = static_cast<int32_t>(static_cast<uint32_t>(*showId));
  return Series(context, id32, *title, *summary,
                context.baseUrl + std::string(kPosterPath) + *thumbnail, showSlug);
}

}  // namespace brelvantis::service
