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

// What a step's fatal line says of error: memory that ran out is said so, whatever request or
// piece it cut short.
std::string reason(const Error& error) {
  return error.Is(OutOfMemory()) ? OutOfMemory().message() : error.message();
}

// The output only ever appears complete (the engine renames it into place), so one that is
// there is a finished episode. A current directory without a name is still "." to look in.
bool alreadyDownloaded(const DownloadRun& run, const std::string& file) {
  std::error_code error;
  return std::filesystem::exists(run.outputDir.value_or(".") + "/" + file, error);
}

// Whether another run holds a lock of output name name, beside the output or in the working
// directory, as engine::CheckOutputFree finds it. A working directory that cannot be opened
// holds no lock: the download itself then says what is wrong with it.
bool anotherRunIsWriting(const DownloadRun& run, const std::string& name,
                         const std::string& workDir = "") {
  Result<std::string> dir = workDir.empty() ? engine::OpenWorkDir() : workDir;
  if (!dir) return false;
  const Result<void> free = engine::CheckOutputFree(run.outputDir.value_or("."), *dir, name);
  return !free && free.error().Is(engine::OutputBusy());
}

std::expected<EpisodeOutcome, CommandFailure> skipBusy(std::ostream& out, const std::string& file) {
  out << "Skipping " << file << ": another run is downloading it\n" << std::flush;
  return EpisodeOutcome::kSkipped;
}

// Renaming the finished output over a symbolic link would replace the link and leave the copy
// it points at as it was, so such a name is refused before anything is fetched for it.
std::expected<void, CommandFailure> refuseLink(const DownloadRun& run, const std::string& file) {
  std::error_code error;
  if (!std::filesystem::is_symlink(run.outputDir.value_or(".") + "/" + file, error)) return {};
  return StepFailure("download: " + file +
                     " is a symbolic link; remove it or give -out another name");
}

// The episode's stream, opened and measured.
struct measuredStream {
  std::shared_ptr<engine::M3u8> m3u8;
  int64_t size = 0;
  std::string workDir;  // where its parts go; empty in mock mode, which keeps none
};

std::expected<measuredStream, CommandFailure> openStream(service::Episode& ep,
                                                         const EpisodeChoice& choice, bool mock) {
  auto stream = ep.GetStream(choice.bitrate, choice.language);
  if (!stream) {
    // Cut short by a stop (a later episode's playlist or key), there is nothing to say.
    return std::unexpected(FailureOrInterruption("get stream: " + reason(stream.error()),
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
    return std::unexpected(FailureOrInterruption("get total size: " + reason(size.error()),
                                                 InterruptSignal(), size.error().Is(Cancelled())));
  }
  return measuredStream{*std::move(stream), *size, std::move(workDir)};
}

// A save that failed: how the run ends, and whether it was another run holding the output.
struct saveFailure {
  CommandFailure failure;
  bool busy = false;
};

// Saves the stream as name in the output directory, drawing the progress line on
// run.console.out unless quiet; the bytes written (or reused).
std::expected<int64_t, saveFailure> save(const measuredStream& stream, const std::string& name,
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
    return std::unexpected(saveFailure{
        FailureOrInterruption("download: " + reason(downloaded.error()), InterruptSignal(),
                              downloaded.error().Is(Cancelled()),
                              "download interrupted: its finished parts are in " + stream.workDir +
                                  "; run the same command again to resume"),
        downloaded.error().Is(engine::OutputBusy())});
  }
  return options.quiet ? counted.load() : line.progress();
}

}  // namespace

std::expected<void, CommandFailure> RefuseLinkedOutput(const DownloadRun& run,
                                                       const std::string& name) {
  return refuseLink(run, engine::OutputFileName(name));
}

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

std::expected<EpisodeChoice, CommandFailure> ChooseEpisode(const service::Episode& ep,
                                                           const DownloadRun& run,
                                                           std::ostream& notices) {
  const DownloadOptions& options = run.options;
  auto language = ChooseLanguage(ep.Languages(), options.language, notices);
  if (!language) return StepFailure(language.error());
  const auto bitrate = ChooseBitrate(ep.BitRates(*language), options.bitrate);
  if (!bitrate) return StepFailure(bitrate.error());
  EpisodeChoice choice{*std::move(language), *bitrate, ""};
  choice.name =
      options.out.empty() ? TaggedOutputName(ep, choice, run, "") : sanitizeFileName(options.out);
  return choice;
}

std::string TaggedOutputName(const service::Episode& ep, const EpisodeChoice& choice,
                             const DownloadRun& run, std::string_view tag) {
  return FittedOutputName(ep.SeasonNumber(), ep.EpisodeNumber(), ep.Title(), choice.bitrate,
                          choice.language, run.maxName, tag);
}

std::expected<EpisodeOutcome, CommandFailure> DownloadEpisode(service::Episode& ep,
                                                              const EpisodeChoice& choice,
                                                              const DownloadRun& run,
                                                              ExistingOutput existing) {
  std::ostream& out = run.console.out;
  const std::string file = engine::OutputFileName(choice.name);
  if (existing == ExistingOutput::kSkip) {
    if (alreadyDownloaded(run, file)) {
      out << "Skipping " << file << ": already downloaded\n";
      return EpisodeOutcome::kSkipped;
    }
    if (!run.options.mock && anotherRunIsWriting(run, choice.name)) return skipBusy(out, file);
  }
  if (auto refused = refuseLink(run, file); !refused) return std::unexpected(refused.error());

  const auto stream = openStream(ep, choice, run.options.mock);
  if (!stream) return std::unexpected(stream.error());
  // Again once measured, which takes a while: two runs started together both find the lock free
  // before their streams, and the later one is told here rather than after its announcement.
  if (existing == ExistingOutput::kSkip && !run.options.mock &&
      anotherRunIsWriting(run, choice.name, stream->workDir)) {
    return skipBusy(out, file);
  }
  out << "Downloading " << TerminalSafe(ep.Title()) << " Season - " << ep.SeasonNumber()
      << " Episode " << service::FormatFloat32(ep.EpisodeNumber()) << "\n";
  out << "Saving to: " << choice.name << "\n\n";

  int64_t progress = 0;
  const auto startTime = std::chrono::steady_clock::now();
  if (run.options.mock) {
    out << "Received mock flag, not downloading...\n";
  } else {
    const auto saved = save(*stream, choice.name, run);
    if (!saved) {
      // Taken by another run after the check above: skipped all the same.
      if (existing == ExistingOutput::kSkip && saved.error().busy) return skipBusy(out, file);
      return std::unexpected(saved.error().failure);
    }
    progress = *saved;
  }
  const auto endTime = std::chrono::steady_clock::now();
  out << "\nDownloaded " << formatByteSize(static_cast<uint64_t>(progress)) << " in "
      << FormatDuration(endTime - startTime) << "\n";
  out.flush();
  return EpisodeOutcome::kDownloaded;
}

}  // namespace brelvantis::cli
