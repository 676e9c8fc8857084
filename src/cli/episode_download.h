// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "cli/command_options.h"
#include "cli/command_result.h"
#include "cli/console.h"
#include "cli/service_client.h"
#include "core/error.h"
#include "service/episode.h"

namespace brelvantis::cli {

// A step of a download failed with message. Once SIGINT or SIGTERM has stopped the run the
// failure is that stop, whatever the step reports: the process then ends as killed by the signal.
std::unexpected<CommandFailure> StepFailure(std::string message);

// Logs in through site's client when options.email is given, with options.password or else
// the password that FindLoginPassword finds for site (there must be one); a password alone is
// ignored.
std::expected<void, CommandFailure> LogIn(const DownloadOptions& options, ServiceClient& site);

// What every episode of one download command shares.
struct DownloadRun {
  const DownloadOptions& options;
  const Console& console;
  // Where the outputs go: the absolute path of the current directory, named once when the
  // command starts. Its error when the directory has no name (it was removed), which only a
  // download that saves meets.
  Result<std::string> outputDir;
  // The longest output name whose files fit there (engine::OutputNameLimit).
  std::size_t maxName = 0;
};

enum class EpisodeOutcome {
  kDownloaded,  // saved, or in mock mode everything but saved
  kSkipped,     // its output was there already
};

// Downloads one episode that has been found: settles its language mode and bitrate, names the
// output (options.out, else the name built from the episode, at most run.maxName bytes), opens
// and measures the stream, says what it does on run.console.out and saves the video in
// run.outputDir while the progress line is drawn (unless options.quiet). With skipExisting an
// episode whose output file exists is not touched: one line says so. Failures are as
// doDownload reports them.
std::expected<EpisodeOutcome, CommandFailure> DownloadEpisode(service::Episode& ep,
                                                              const DownloadRun& run,
                                                              bool skipExisting);

}  // namespace brelvantis::cli
