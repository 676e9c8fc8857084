// SPDX-License-Identifier: MIT
#include "cli/episode_download.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

#include "cli/byte_text.h"
#include "cli/download_arguments.h"
#include "cli/download_rules.h"
#include "cli/duration_text.h"
#include "cli/file_name.h"
#include "cli/interrupt.h"
#include "cli/login_password.h"
#include "cli/progress_line.h"
#include "cli/terminal_text.h"
#include "engine/m3u8.h"
#include "service/float_text.h"

namespace brelvantis::cli {
namespace {

// What an episode is saved as.
struct episodeChoice {
  std::string language;
  int32_t bitrate = 0;
  std::string name;  // the output name, without its extension
};

std::expected<episodeChoice, CommandFailure> choose(const service::Episode& ep,
                                                    const DownloadRun& run) {
  const DownloadOptions& options = run.options;
  auto language = ChooseLanguage(ep.Languages(), options.language, run.console.out);
  if (!language) return StepFailure(language.error());
  const auto bitrate = ChooseBitrate(ep.BitRates(*language), options.bitrate);
  if (!bitrate) return StepFailure(bitrate.error());
  std::string name = options.out.empty()
                         ? FittedOutputName(ep.SeasonNumber(), ep.EpisodeNumber(), ep.Title(),
                                            *bitrate, *language, run.maxName)
                         : sanitizeFileName(options.out);
  return episodeChoice{*std::move(language), *bitrate, std::move(name)};
}

// The output only ever appears complete (the engine renames it into place), so one that is
// there is a finished episode. A current directory without a name is still "." to look in.
bool alreadyDownloaded(const DownloadRun& run, const std::string& file) {
  std::error_code error;
  return std::filesystem::exists(run.outputDir.value_or(".") + "/" + file, error);
}

// The episode's stream, opened and measured.
struct measuredStream {
  std::shared_ptr<engine::M3u8> m3u8;
  int64_t size = 0;
  std::string workDir;  // where its parts go; empty in mock mode, which keeps none
};

std::expected<measuredStream, CommandFailure> openStream(service::Episode& ep,
                                                         const episodeChoice& choice, bool mock) {
  auto stream = ep.GetStream(choice.bitrate, choice.language);
  if (!stream) {
    // Cut short by a stop (a later episode's playlist or key), there is nothing to say.
    return std::unexpected(FailureOrInterruption("get stream: " + stream.error().message(),
                                                 InterruptSignal(),
                                                 stream.error().Is(Cancelled())));
  }
  // An empty file is never the episode.
  if ((*stream)->frags.empty()) return StepFailure("get stream: the playlist has no segments");

  // Only a real download keeps parts. Opened before the total-size pass: a TMPDIR that cannot
  // hold them is said before a request per segment, not after.
  std::string workDir;
  if (!mock) {
    Result<std::string> opened = engine::OpenWorkDir();
    if (!opened) return StepFailure("download: " + opened.error().message());
    workDir = *std::move(opened);
  }

  // From here on the work can be stopped cleanly: an interrupt cuts the transfers short
  // instead of ending the process at once.
  CatchInterrupts();
  Result<int64_t> size = (*stream)->GetTotalSize(InterruptToken());
  if (!size) {
    // Cut short by a stop, there is nothing to keep and nothing to say.
    return std::unexpected(FailureOrInterruption("get total size: " + size.error().message(),
                                                 InterruptSignal(), size.error().Is(Cancelled())));
  }
  return measuredStream{*std::move(stream), *size, std::move(workDir)};
}

// Saves the stream as name in the output directory, drawing the progress line on
// run.console.out unless quiet; the bytes written (or reused).
std::expected<int64_t, CommandFailure> save(const measuredStream& stream, const std::string& name,
                                            const DownloadRun& run) {
  const DownloadOptions& options = run.options;
  // Quiet, the bytes are only counted: the lines around the progress line stay as they are.
  std::atomic<int64_t> counted = 0;
  ProgressLine line(stream.size, run.console.out, ProgressLine::Clock::now,
                    run.console.outTakesLine);
  const std::function<void(int32_t)> onBytesWritten =
      options.quiet ? std::function<void(int32_t)>([&counted](int32_t bytes) {
        counted.fetch_add(bytes, std::memory_order_relaxed);
      })
                    : line.Callback();
  const auto download = [&]() -> Result<void> {
    if (!run.outputDir) return std::unexpected(run.outputDir.error());
    return stream.m3u8->Download(*run.outputDir, name, options.threads, onBytesWritten,
                                 stream.workDir, InterruptToken());
  };
  const Result<void> downloaded = download();
  run.console.out << "\n";
  if (!downloaded) {
    return std::unexpected(
        FailureOrInterruption("download: " + downloaded.error().message(), InterruptSignal(),
                              downloaded.error().Is(Cancelled()),
                              "download interrupted: its finished parts are in " + stream.workDir +
                                  "; run the same command again to resume"));
  }
  return options.quiet ? counted.load() : line.progress();
}

}  // namespace

std::unexpected<CommandFailure> StepFailure(std::string message) {
  return std::unexpected(FailureOrInterruption(std::move(message), InterruptSignal(), false));
}

std::expected<void, CommandFailure> LogIn(const DownloadOptions& options, ServiceClient& site) {
  if (options.email.empty()) return {};
  std::string password = options.password;
  if (password.empty()) {
    Result<std::string> found = FindLoginPassword(options.email, site.BaseUrl());
    if (!found) return StepFailure(found.error().message());
    password = *std::move(found);
  }
  if (password.empty()) return StepFailure("Got `email` flag but missing `password` flag");
  Result<void> login = site.brelvantisClient().Login(options.email, password);
  if (!login) return StepFailure("login: " + login.error().message());
  return {};
}

std::expected<EpisodeOutcome, CommandFailure> DownloadEpisode(service::Episode& ep,
                                                              const DownloadRun& run,
                                                              bool skipExisting) {
  const auto choice = choose(ep, run);
  if (!choice) return std::unexpected(choice.error());
  std::ostream& out = run.console.out;
  if (const std::string file = engine::OutputFileName(choice->name);
      skipExisting && alreadyDownloaded(run, file)) {
    out << "Skipping " << file << ": already downloaded\n";
    return EpisodeOutcome::kSkipped;
  }

  const auto stream = openStream(ep, *choice, run.options.mock);
  if (!stream) return std::unexpected(stream.error());
  out << "Downloading " << TerminalSafe(ep.Title()) << " Season - " << ep.SeasonNumber()
      << " Episode " << service::FormatFloat32(ep.EpisodeNumber()) << "\n";
  out << "Saving to: " << choice->name << "\n\n";

  int64_t progress = 0;
  const auto startTime = std::chrono::steady_clock::now();
  if (run.options.mock) {
    out << "Received mock flag, not downloading...\n";
  } else {
    const auto saved = save(*stream, choice->name, run);
    if (!saved) return std::unexpected(saved.error());
    progress = *saved;
  }
  const auto endTime = std::chrono::steady_clock::now();
  out << "\nDownloaded " << formatByteSize(static_cast<uint64_t>(progress)) << " in "
      << FormatDuration(endTime - startTime) << "\n";
  out.flush();
  return EpisodeOutcome::kDownloaded;
}

}  // namespace brelvantis::cli
