// SPDX-License-Identifier: MIT
#include "cli/download_command.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "cli/download_arguments.h"
#include "cli/download_rules.h"
#include "cli/episode_batch.h"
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

// Every episode that named names, one after another (DownloadEach). Each argument is classified
// before the login, and one that a single download refuses at once refuses the whole command.
CommandResult downloadSeveral(const std::vector<EpisodeArgument>& named, const DownloadRun& run,
                              ServiceClient& site) {
  std::vector<ArgumentForm> forms;
  for (const EpisodeArgument& each : named) {
    const ArgumentForm form = ClassifyArguments(each.show, each.episode, site.BaseUrl());
    if (form == ArgumentForm::kUsage) return usage();
    if (form == ArgumentForm::kForeignUrl || form == ArgumentForm::kBadEpisodeNumber) {
      EpisodeLookup refusing(site.brelvantisClient());  // says why without asking anything
      return std::unexpected(refusing.Find(form, each.show, each.episode).error());
    }
    forms.push_back(form);
  }
  if (auto login = LogIn(run.options, site); !login) return std::unexpected(login.error());

  EpisodeLookup lookup(site.brelvantisClient());
  std::vector<FoundEpisode> episodes;
  for (std::size_t i = 0; i < named.size(); ++i) {
    const EpisodeArgument& each = named[i];
    // The same argument twice names the same page: it is looked up, and downloaded, once.
    if (std::find(named.begin(), named.begin() + static_cast<std::ptrdiff_t>(i), each) !=
        named.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    FoundEpisode found = lookup.Find(forms[i], each.show, each.episode);
    // Nothing there, which a single download answers with its usage: one of several says which.
    if (found && !*found) {
      found = StepFailure("get episode: " + each.show + " has no episode " + each.episode);
    }
    episodes.push_back(std::move(found));
  }

  const auto counts = DownloadEach(std::move(episodes), run);
  if (!counts) return std::unexpected(counts.error());
  run.console.out << BatchSummary(*counts, run.options.mock) << "\n" << std::flush;
  if (counts->failed > 0) return std::unexpected(CommandFailure{1, ""});
  return {};
}

}  // namespace

CommandResult doDownload(const DownloadOptions& options, const Console& console) {
  ServiceClient site(ToldRetryPolicy(options.retries, console.err));
  Result<std::string> outputDir = currentDirectory();
  // A current directory without a name still has its name limit.
  const std::size_t maxName = engine::OutputNameLimit(outputDir.value_or("."));
  const DownloadRun run{options, console, std::move(outputDir), maxName};
  if (options.season) return DoSeasonDownload(run, site);
  if (const std::vector<EpisodeArgument> named = EpisodeArguments(options.args); named.size() > 1) {
    return downloadSeveral(named, run, site);
  }

  const std::string show = options.args.size() > 0 ? options.args[0] : "";
  const std::string episode = options.args.size() > 1 ? options.args[1] : "";
  const ArgumentForm form = ClassifyArguments(show, episode, site.BaseUrl());
  if (form == ArgumentForm::kUsage) return usage();

  // A name that cannot be created, or must not be replaced, is refused before anything is
  // asked of the service.
  if (!options.out.empty()) {
    const std::string name = sanitizeFileName(options.out);
    if (name.size() > maxName) {
      return StepFailure("Output name is too long: " + std::to_string(name.size()) +
                         " bytes, at most " + std::to_string(maxName));
    }
    if (auto refused = RefuseLinkedOutput(run, name); !refused) {
      return std::unexpected(refused.error());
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
