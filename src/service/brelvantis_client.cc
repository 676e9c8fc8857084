// SPDX-License-Identifier: MIT
#include "service/brelvantis_client.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "service/episode_search.h"
#include "service/json_fetch.h"

namespace brelvantis::service {

Result<void> Client::Login(const std::string& email, const std::string& password) {
  // Serves both as the address posted to and as the text the refusal check compares with, so the
  // two cannot drift apart.
  const std::string loginUrl = context_.baseUrl + "/login";
  Result<http::Response> reply = context_.web.PostForm(
      loginUrl, {{"email_field", email}, {"password_field", password}}, {}, context_.stop);
  if (!reply) return Forward(reply.error());
  // The service sends a refused login back to its form; a byte-for-byte match is what counts,
  // so a "/login/" or a bare "/login" is not a refusal.
  std::optional<std::string> location = reply->Header("Location");
  // A reply without a "Location" header counts as a successful login too.
  if (location && *location == loginUrl) return Fail("Login fail");
  return {};
}

Result<Series> Client::GetSeries(const std::string& showSlug) {
  Result<nlohmann::json> reply = getJsonObject(
      context_, context_.baseUrl + "/frontend_api/getShow/brelvantis_website/" + showSlug);
  if (!reply) return Forward(reply.error());
  return SeriesFromShowReply(context_, showSlug, *reply);
}

// The search turns ep into a one-entry window, so ep 3 asks for limit 1 at offset 2, and it has
// already run collectData on the episode it returns.
Result<std::shared_ptr<Episode>> Client::GetEpisode(int32_t showId, int32_t ep) {
  return SearchForEpisodeAt(context_, showId, ep);
}

Result<std::shared_ptr<Episode>> Client::GetEpisodeFromShowEpisodeSlug(
    const std::string& showSlug, const std::string& episodeSlug) {
  return GetEpisodeFromUrl(context_.baseUrl + "/shows/" + showSlug + "/videos/official/" +
                           episodeSlug);
}

Result<std::shared_ptr<Episode>> Client::GetEpisodeFromUrl(const std::string& episodeUrl) {
  // The episode stores a pointer to the Context itself, so it may outlive this Client but not that
  // Context.
  auto episode = std::make_shared<Episode>(context_, episodeUrl);
  // A failure here drops the episode, so callers never receive a partly filled one.
  Result<void> collected = episode->collectData(context_.stop);
  if (!collected) return Forward(collected.error());
  return episode;
}

}  // namespace brelvantis::service
