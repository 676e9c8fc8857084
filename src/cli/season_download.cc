// SPDX-License-Identifier: MIT
#include "cli/season_download.h"

#include <limits>
#include <string>
#include <vector>

#include "cli/download_arguments.h"
#include "cli/episode_download.h"
#include "cli/episode_selection.h"
#include "cli/failure_report.h"
#include "cli/interrupt.h"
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

std::unexpected<CommandFailure> interrupted() {
  return std::unexpected(CommandFailure{128 + InterruptSignal(), ""});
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

  int downloaded = 0;
  int skipped = 0;
  int failed = 0;
  for (std::size_t place : order) {
    if (InterruptSignal() != 0) return interrupted();
    auto outcome = DownloadEpisode(*(*listing)[place], run, /*skipExisting=*/true);
    if (outcome) {
      ++(*outcome == EpisodeOutcome::kSkipped ? skipped : downloaded);
      continue;
    }
    // Stopped by the user: the whole command ends, keeping the parts it has.
    if (outcome.error().status != 1) return std::unexpected(outcome.error());
    WriteFailure(outcome.error(), run.console.out, run.console.err);
    ++failed;
  }
  if (InterruptSignal() != 0) return interrupted();

  run.console.out << scope << ": " << downloaded << " downloaded, " << skipped << " skipped, "
                  << failed << " failed\n"
                  << std::flush;
  if (failed > 0) return std::unexpected(CommandFailure{1, ""});
  return {};
}

}  // namespace brelvantis::cli
