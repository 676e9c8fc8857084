// SPDX-License-Identifier: MIT
#include "cli/download_command.h"

#include <chrono>
#include <iostream>
#include <memory>

#include "cli/byte_text.h"
#include "cli/download_arguments.h"
#include "cli/download_rules.h"
#include "cli/duration_text.h"
#include "cli/file_name.h"
#include "cli/interrupt.h"
#include "cli/progress_line.h"
#include "cli/service_client.h"
#include "cli/terminal_text.h"
#include "engine/m3u8.h"
#include "engine/output_file.h"
#include "service/episode.h"
#include "service/float_text.h"

namespace brelvantis::cli {
namespace {

// A step failed with message, for a reason of its own: a signal that has arrived meanwhile
// ends the run as interrupted once the message is out.
std::unexpected<CommandFailure> fail(std::string message) {
  return std::unexpected(stepFailure(std::move(message), InterruptSignal(), false));
}

std::unexpected<CommandFailure> usage() {
  return std::unexpected(CommandFailure{2, downloadUsage()});
}

// Finds the episode by the form of the arguments; null when a lookup whose error is not
// shown found nothing.
std::expected<std::shared_ptr<service::Episode>, CommandFailure> findEpisode(
    ArgumentForm form, const std::string& show, const std::string& episode) {
  service::Client& client = brelvantisClient();
  switch (form) {
    case ArgumentForm::kUsage:
      return usage();
    case ArgumentForm::kForeignUrl:
      return fail("Only brelvantis show urls are allowed");
    case ArgumentForm::kEpisodeUrl: {
      auto found = client.GetEpisodeFromUrl(show);
      if (!found) return fail("get episode from url: " + found.error().message());
      return *found;
    }
    case ArgumentForm::kBadEpisodeNumber:
      return fail("Episode number must be a number");
    case ArgumentForm::kShowIdAndNumber: {
      auto found = client.GetEpisode(*parseArgumentNumber(show), *parseArgumentNumber(episode));
      if (!found) return nullptr;
      return *found;
    }
    case ArgumentForm::kSlugAndNumber: {
      auto series = client.GetSeries(show);
      if (!series) return fail("get series: " + series.error().message());
      auto found = series->GetEpisode(*parseArgumentNumber(episode));
      if (!found) return fail("get episode: " + found.error().message());
      return *found;
    }
    case ArgumentForm::kSlugs:
      break;
  }
  auto found = client.GetEpisodeFromShowEpisodeSlug(show, episode);
  if (!found) return nullptr;
  return *found;
}

}  // namespace

CommandResult doDownload(const DownloadOptions& options) {
  const std::string show = options.args.size() > 0 ? options.args[0] : "";
  const std::string episode = options.args.size() > 1 ? options.args[1] : "";
  const ArgumentForm form = argumentForm(show, episode, serviceBaseUrl());
  if (form == ArgumentForm::kUsage) return usage();

  // A name that cannot be created is refused before anything is asked of the service.
  const std::size_t maxName = engine::MaxOutputNameBytes(engine::tempDir());
  if (!options.out.empty()) {
    const std::size_t length = sanitizeFileName(options.out).size();
    if (length > maxName) {
      return fail("Output name is too long: " + std::to_string(length) + " bytes, at most " +
                  std::to_string(maxName));
    }
  }

  if (!options.email.empty()) {
    if (options.password.empty()) return fail("Got `email` flag but missing `password` flag");
    Result<void> login = brelvantisClient().Login(options.email, options.password);
    if (!login) return fail("login: " + login.error().message());
  }

  auto ep = findEpisode(form, show, episode);
  if (!ep) return std::unexpected(ep.error());
  if (!*ep) return usage();

  const auto language = chooseLanguage((*ep)->Languages(), options.language, std::cout);
  if (!language) return fail(language.error());

  const auto bitrate = chooseBitrate((*ep)->BitRates(*language), options.bitrate);
  if (!bitrate) return fail(bitrate.error());

  auto stream = (*ep)->GetStream(*bitrate, *language);
  if (!stream) return fail("get stream: " + stream.error().message());
  // An empty file is never the episode.
  if ((*stream)->frags.empty()) return fail("get stream: the playlist has no segments");

  // From here on the work can be stopped cleanly: an interrupt cuts the transfers short
  // instead of ending the process at once.
  CatchInterrupts();
  Result<int64_t> videoSize = (*stream)->GetTotalSize(InterruptToken());
  if (!videoSize) {
    // Cut short by a stop, there is nothing to keep and nothing to say.
    return std::unexpected(stepFailure("get total size: " + videoSize.error().message(),
                                       InterruptSignal(), videoSize.error().Is(Cancelled())));
  }

  const std::string fname = options.out.empty()
                                ? fittedOutputName((*ep)->SeasonNumber(), (*ep)->EpisodeNumber(),
                                                   (*ep)->Title(), *bitrate, *language, maxName)
                                : sanitizeFileName(options.out);

  std::cout << "Downloading " << TerminalSafe((*ep)->Title()) << " Season - "
            << (*ep)->SeasonNumber() << " Episode "
            << service::FormatFloat32((*ep)->EpisodeNumber()) << "\n";
  std::cout << "Saving to: " << fname << "\n\n";

  int64_t progress = 0;
  const auto startTime = std::chrono::steady_clock::now();
  if (options.mock) {
    std::cout << "Received mock flag, not downloading...\n";
  } else {
    ProgressLine line(*videoSize);
    Result<void> downloaded =
        (*stream)->Download(fname, options.threads, line.Callback(), InterruptToken());
    std::cout << "\n";
    if (!downloaded) {
      return std::unexpected(stepFailure("download: " + downloaded.error().message(),
                                         InterruptSignal(), downloaded.error().Is(Cancelled()),
                                         "download interrupted: its finished parts are in " +
                                             engine::tempDir() +
                                             "; run the same command again to resume"));
    }
    progress = line.progress();
  }
  const auto endTime = std::chrono::steady_clock::now();
  std::cout << "\nDownloaded " << formatByteSize(static_cast<uint64_t>(progress)) << " in "
            << FormatDuration(endTime - startTime) << "\n";
  std::cout.flush();
  return {};
}

}  // namespace brelvantis::cli
