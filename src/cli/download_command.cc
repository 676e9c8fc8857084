// SPDX-License-Identifier: MIT
#include "cli/download_command.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "cli/download_arguments.h"
#include "cli/download_rules.h"
#include "cli/episode_download.h"
#include "cli/episode_lookup.h"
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

  if (auto login = LogIn(options, site); !login) return std::unexpected(login.error());

  EpisodeLookup lookup(site.brelvantisClient());
  auto ep = lookup.Find(form, show, episode);
  if (!ep) return std::unexpected(ep.error());
  if (!*ep) return usage();

  auto choice = ChooseEpisode(**ep, run, console.out);
  if (!choice) return std::unexpected(choice.error());
  auto outcome = DownloadEpisode(**ep, *choice, run, ExistingOutput::kReplace);
  if (!outcome) return std::unexpected(outcome.error());
  return {};
}

}  // namespace brelvantis::cli
