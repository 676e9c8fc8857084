// SPDX-License-Identifier: MIT
#include "cli/download_command.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "cli/download_arguments.h"
#include "cli/download_rules.h"
#include "cli/episode_download.h"
#include "cli/episode_selection.h"
#include "cli/file_name.h"
#include "cli/retry_notice.h"
#include "cli/season_download.h"
#include "cli/service_client.h"
#include "engine/m3u8.h"
#include "service/episode.h"

namespace brelvantis::cli {
namespace {

std::unexpected<CommandFailure> usage() {
  return std::unexpected(CommandFailure{2, downloadUsage()});
}

// The episode of show that label names, by its numbers in the show's listing; null when the
// show, its listing or such an episode cannot be had, as for a slug that names no episode.
std::shared_ptr<service::Episode> episodeByLabel(service::Client& client, const std::string& show,
                                                 const EpisodeLabel& label) {
  auto series = client.GetSeries(show);
  if (!series) return nullptr;
  auto episodes = series->GetAllEpisodes();
  if (!episodes) return nullptr;
  for (const std::shared_ptr<service::Episode>& ep : *episodes) {
    if (LabelNames(label, ep->SeasonNumber(), ep->EpisodeNumber())) return ep;
  }
  return nullptr;
}

// Finds the episode by the form of the arguments; null when a lookup whose error is not
// shown found nothing.
std::expected<std::shared_ptr<service::Episode>, CommandFailure> findEpisode(
    service::Client& client, ArgumentForm form, const std::string& show,
    const std::string& episode) {
  switch (form) {
    case ArgumentForm::kUsage:
      return usage();
    case ArgumentForm::kForeignUrl:
      return StepFailure("Only brelvantis show urls are allowed");
    case ArgumentForm::kEpisodeUrl: {
      auto found = client.GetEpisodeFromUrl(show);
      if (!found) return StepFailure("get episode from url: " + found.error().message());
      return *found;
    }
    case ArgumentForm::kBadEpisodeNumber:
      return StepFailure("Episode number must be a number");
    case ArgumentForm::kShowIdAndNumber: {
      auto found = client.GetEpisode(*ParseArgumentNumber(show), *ParseArgumentNumber(episode));
      if (!found) return nullptr;
      return *found;
    }
    case ArgumentForm::kSlugAndNumber: {
      auto series = client.GetSeries(show);
      if (!series) return StepFailure("get series: " + series.error().message());
      auto found = series->GetEpisode(*ParseArgumentNumber(episode));
      if (!found) return StepFailure("get episode: " + found.error().message());
      return *found;
    }
    case ArgumentForm::kSlugs:
      break;
  }
  auto found = client.GetEpisodeFromShowEpisodeSlug(show, episode);
  if (found) return *found;
  // An episode whose slug reads like a label keeps its own page; only then is the text
  // taken as the label the built file names carry.
  if (std::optional<EpisodeLabel> label = ParseEpisodeLabel(episode)) {
    return episodeByLabel(client, show, *label);
  }
  return nullptr;
}

// The current directory's absolute path: where a command saves its outputs.
Result<std::string> currentDirectory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  if (error) return Fail("find the current directory: " + error.message());
  return path.string();
}

}  // namespace

CommandResult doDownload(const DownloadOptions& options, const Console& console) {
  ServiceClient site(ToldRetryPolicy(options.retries, console.err));
  Result<std::string> outputDir = currentDirectory();
  // A current directory without a name still has its name limit.
  const std::size_t maxName = engine::OutputNameLimit(outputDir.value_or("."));
  const DownloadRun run{options, console, std::move(outputDir), maxName};
  if (options.season) return DoSeasonDownload(run, site);

  const std::string show = options.args.size() > 0 ? options.args[0] : "";
  const std::string episode = options.args.size() > 1 ? options.args[1] : "";
  const ArgumentForm form = ClassifyArguments(show, episode, site.BaseUrl());
  if (form == ArgumentForm::kUsage) return usage();

  // A name that cannot be created is refused before anything is asked of the service.
  if (!options.out.empty()) {
    const std::size_t length = sanitizeFileName(options.out).size();
    if (length > maxName) {
      return StepFailure("Output name is too long: " + std::to_string(length) + " bytes, at most " +
                         std::to_string(maxName));
    }
  }

  service::Client& client = site.brelvantisClient();
  if (auto login = LogIn(options, site); !login) return std::unexpected(login.error());

  auto ep = findEpisode(client, form, show, episode);
  if (!ep) return std::unexpected(ep.error());
  if (!*ep) return usage();

  auto outcome = DownloadEpisode(**ep, run, /*skipExisting=*/false);
  if (!outcome) return std::unexpected(outcome.error());
  return {};
}

}  // namespace brelvantis::cli
