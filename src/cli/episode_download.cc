// SPDX-License-Identifier: MIT
#include "cli/episode_download.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>

#include "cli/byte_text.h"
#include "cli/download_arguments.h"
#include "cli/download_rules.h"
#include "cli/duration_text.h"
#include "cli/file_name.h"
#include "cli/interrupt.h"
#include "cli/progress_line.h"
#include "cli/terminal_text.h"
#include "engine/disk_names.h"
#include "engine/m3u8.h"
#include "service/float_text.h"

namespace brelvantis::cli {
namespace {

// The file the engine saves the output name to.
std::string outputFile(const std::string& name) {
  return engine::DiskNames(engine::tempDir(), name).Output();
}

// The output only ever appears complete (the engine renames it into place), so one that is
// there is a finished episode.
bool alreadyDownloaded(const std::string& name) {
  std::error_code error;
  return std::filesystem::exists(outputFile(name), error);
}

}  // namespace

std::unexpected<CommandFailure> StepFailure(std::string message) {
  return std::unexpected(FailureOrInterruption(std::move(message), InterruptSignal(), false));
}

std::expected<void, CommandFailure> LogIn(const DownloadOptions& options, service::Client& client) {
  if (options.email.empty()) return {};
  if (options.password.empty()) return StepFailure("Got `email` flag but missing `password` flag");
  Result<void> login = client.Login(options.email, options.password);
  if (!login) return StepFailure("login: " + login.error().message());
  return {};
}

std::expected<EpisodeOutcome, CommandFailure> DownloadEpisode(service::Episode& ep,
                                                              const DownloadOptions& options,
                                                              std::size_t maxName,
                                                              bool skipExisting) {
  const auto language = ChooseLanguage(ep.Languages(), options.language, std::cout);
  if (!language) return StepFailure(language.error());

  const auto bitrate = ChooseBitrate(ep.BitRates(*language), options.bitrate);
  if (!bitrate) return StepFailure(bitrate.error());

  const std::string fname = options.out.empty()
                                ? FittedOutputName(ep.SeasonNumber(), ep.EpisodeNumber(),
                                                   ep.Title(), *bitrate, *language, maxName)
                                : sanitizeFileName(options.out);
  if (skipExisting && alreadyDownloaded(fname)) {
    std::cout << "Skipping " << outputFile(fname) << ": already downloaded\n";
    return EpisodeOutcome::kSkipped;
  }

  auto stream = ep.GetStream(*bitrate, *language);
  if (!stream) return StepFailure("get stream: " + stream.error().message());
  // An empty file is never the episode.
  if ((*stream)->frags.empty()) return StepFailure("get stream: the playlist has no segments");

  // Only a real download keeps parts. Opened before the total-size pass: a TMPDIR that cannot
  // hold them is said before a request per segment, not after.
  std::string workDir;
  if (!options.mock) {
    Result<std::string> opened = engine::OpenWorkDir();
    if (!opened) return StepFailure("download: " + opened.error().message());
    workDir = std::move(*opened);
  }

  // From here on the work can be stopped cleanly: an interrupt cuts the transfers short
  // instead of ending the process at once.
  CatchInterrupts();
  Result<int64_t> videoSize = (*stream)->GetTotalSize(InterruptToken());
  if (!videoSize) {
    // Cut short by a stop, there is nothing to keep and nothing to say.
    return std::unexpected(FailureOrInterruption("get total size: " + videoSize.error().message(),
                                                 InterruptSignal(),
                                                 videoSize.error().Is(Cancelled())));
  }

  std::cout << "Downloading " << TerminalSafe(ep.Title()) << " Season - " << ep.SeasonNumber()
            << " Episode " << service::FormatFloat32(ep.EpisodeNumber()) << "\n";
  std::cout << "Saving to: " << fname << "\n\n";

  int64_t progress = 0;
  const auto startTime = std::chrono::steady_clock::now();
  if (options.mock) {
    std::cout << "Received mock flag, not downloading...\n";
  } else {
    // Quiet, the bytes are only counted: the lines around the progress line stay as they are.
    std::atomic<int64_t> counted = 0;
    ProgressLine line(*videoSize);
    std::function<void(int32_t)> onBytesWritten =
        options.quiet ? std::function<void(int32_t)>([&counted](int32_t bytes) {
          counted.fetch_add(bytes, std::memory_order_relaxed);
        })
                      : line.Callback();
    Result<void> downloaded =
        (*stream)->Download(fname, options.threads, onBytesWritten, workDir, InterruptToken());
    std::cout << "\n";
    if (!downloaded) {
      return std::unexpected(
          FailureOrInterruption("download: " + downloaded.error().message(), InterruptSignal(),
                                downloaded.error().Is(Cancelled()),
                                "download interrupted: its finished parts are in " + workDir +
                                    "; run the same command again to resume"));
    }
    progress = options.quiet ? counted.load() : line.progress();
  }
  const auto endTime = std::chrono::steady_clock::now();
  std::cout << "\nDownloaded " << formatByteSize(static_cast<uint64_t>(progress)) << " in "
            << FormatDuration(endTime - startTime) << "\n";
  std::cout.flush();
  return EpisodeOutcome::kDownloaded;
}

}  // namespace brelvantis::cli
