// SPDX-License-Identifier: MIT
#include "cli/season_download.h"

#include <limits>
#include <string>
#include <vector>

#include "cli/download_arguments.h"
#include "cli/episode_batch.h"
#include "cli/episode_download.h"
#include "cli/episode_selection.h"
#include "service/episode_search.h"

namespace brelvantis::cli {
namespace {

// Every episode of show, filled from its page: a show id is listed directly, a slug is looked
// up first. The listing's first error ends it, and then nothing is downloaded.
std::expected<service::EpisodeList, CommandFailure> listShow(ServiceClient& site,
                                                             const std::string& show) {
  if (std::optional<int32_t> showId = ParseArgumentNumber(show)) {
    Result<service::EpisodeList> episodes =
        service::searchForEpisodes(site.Context(), *showId, std::numeric_limits<int32_t>::max(), 0);
    if (!episodes) return StepFailure("get episodes: " + episodes.error().message());
    return *episodes;
  }
  Result<service::Series> series = site.brelvantisClient().GetSeries(show);
  if (!series) return StepFailure("get series: " + series.error().message());
  Result<service::EpisodeList> episodes = series->GetAllEpisodes();
  if (!episodes) return StepFailure("get episodes: " + episodes.error().message());
  return *episodes;
}

}  // namespace

CommandResult DoSeasonDownload(const DownloadRun& run, ServiceClient& site) {
  const DownloadOptions& options = run.options;
  const SeasonChoice& choice = *options.season;
  const std::string show = options.args.empty() ? "" : options.args[0];
  if (show.empty()) return std::unexpected(CommandFailure{2, downloadUsage()});

  if (auto login = LogIn(options, site); !login) {
    return std::unexpected(login.error());
  }
  auto listing = listShow(site, show);
  if (!listing) return std::unexpected(listing.error());

  std::vector<EpisodeNumbers> numbers;
  for (const auto& ep : *listing) numbers.push_back({ep->SeasonNumber(), ep->EpisodeNumber()});
  const std::vector<std::size_t> order = SeasonOrder(numbers, choice);
  const std::string scope = choice.all ? "All seasons" : "Season " + std::to_string(choice.number);
  if (order.empty()) {
    return StepFailure(choice.all ? show + " has no episodes"
                                  : scope + " of " + show + " has no episodes");
  }

  std::vector<FoundEpisode> episodes;
  for (std::size_t place : order) episodes.emplace_back((*listing)[place]);
  const auto counts = DownloadEach(std::move(episodes), run);
  if (!counts) return std::unexpected(counts.error());

  run.console.out << scope << ": " << BatchSummary(*counts, options.mock) << "\n" << std::flush;
  if (counts->failed > 0) return std::unexpected(CommandFailure{1, ""});
  return {};
}

}  // namespace brelvantis::cli
