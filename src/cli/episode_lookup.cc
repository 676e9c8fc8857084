// SPDX-License-Identifier: MIT
#include "cli/episode_lookup.h"

#include <optional>
#include <utility>

#include "cli/download_arguments.h"
#include "cli/episode_download.h"
#include "cli/episode_selection.h"

namespace brelvantis::cli {

Result<service::Series>& EpisodeLookup::series(const std::string& slug) {
  auto found = series_.find(slug);
  if (found == series_.end()) found = series_.emplace(slug, client_.GetSeries(slug)).first;
  return found->second;
}

std::expected<std::shared_ptr<service::Episode>, CommandFailure> EpisodeLookup::Find(
    ArgumentForm form, const std::string& show, const std::string& episode) {
  switch (form) {
    case ArgumentForm::kUsage:
      return std::unexpected(CommandFailure{2, downloadUsage()});
    case ArgumentForm::kForeignUrl:
      return StepFailure("Only brelvantis show urls are allowed");
    case ArgumentForm::kEpisodeUrl: {
      auto found = client_.GetEpisodeFromUrl(show);
      if (!found) return StepFailure("get episode from url: " + found.error().message());
      return *found;
    }
    case ArgumentForm::kBadEpisodeNumber:
      return StepFailure("Episode number must be a number");
    case ArgumentForm::kShowIdAndNumber: {
      auto found = client_.GetEpisode(*ParseArgumentNumber(show), *ParseArgumentNumber(episode));
      if (found) return *found;
      if (found.error().Is(NotFound())) return nullptr;
      return StepFailure("get episode: " + found.error().message());
    }
    case ArgumentForm::kSlugAndNumber: {
      Result<service::Series>& shown = series(show);
      if (!shown) return StepFailure("get series: " + shown.error().message());
      auto found = shown->GetEpisode(*ParseArgumentNumber(episode));
      if (!found) return StepFailure("get episode: " + found.error().message());
      return *found;
    }
    case ArgumentForm::kSlugs:
      break;
  }
  auto found = client_.GetEpisodeFromShowEpisodeSlug(show, episode);
  if (found) return *found;
  if (!found.error().Is(NotFound())) return StepFailure("get episode: " + found.error().message());
  // An episode whose slug reads like a label keeps its own page; only then is the text
  // taken as the label the built file names carry.
  return byLabel(show, episode);
}

std::expected<std::shared_ptr<service::Episode>, CommandFailure> EpisodeLookup::byLabel(
    const std::string& show, const std::string& episode) {
  const std::optional<EpisodeLabel> label = ParseEpisodeLabel(episode);
  if (!label) return nullptr;
  Result<service::Series>& shown = series(show);
  if (!shown) {
    if (shown.error().Is(NotFound())) return nullptr;
    return StepFailure("get series: " + shown.error().message());
  }
  auto episodes = shown->GetAllEpisodes();
  if (!episodes) {
    if (episodes.error().Is(NotFound())) return nullptr;
    return StepFailure("get episodes: " + episodes.error().message());
  }
  for (const std::shared_ptr<service::Episode>& ep : *episodes) {
    if (LabelNames(*label, ep->SeasonNumber(), ep->EpisodeNumber())) return ep;
  }
  return nullptr;
}

}  // namespace brelvantis::cli
