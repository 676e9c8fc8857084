// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <expected>
#include <ostream>
#include <string>
#include <string_view>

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

// What an episode is saved as, settled before it starts.
struct EpisodeChoice {
  std::string language;
  int32_t bitrate = 0;
  std::string name;  // the output name, without its extension
};

// Settles the language mode and the bitrate of ep as run.options ask, saying on notices when it
// falls back to sub (a fatal "exiting..." leaves the start of that line there), and names the
// output: options.out cleaned by sanitizeFileName, else the name built from the episode, at
// most run.maxName bytes. Failures are as doDownload reports them.
std::expected<EpisodeChoice, CommandFailure> ChooseEpisode(const service::Episode& ep,
                                                           const DownloadRun& run,
                                                           std::ostream& notices);

// The name built from ep under choice with tag (" (2)") at its end, the title shortened so that
// the whole fits in run.maxName bytes.
std::string TaggedOutputName(const service::Episode& ep, const EpisodeChoice& choice,
                             const DownloadRun& run, std::string_view tag);

// Fails when the output of name (without its extension) in run.outputDir is a symbolic link:
// the finished download would replace the link, not the file it points at.
std::expected<void, CommandFailure> RefuseLinkedOutput(const DownloadRun& run,
                                                       const std::string& name);

// What DownloadEpisode does with an output that is there, or that another run is writing.
enum class ExistingOutput {
  kReplace,  // one episode asked for: fetched again and replaced; another run's is a failure
  kSkip,     // one of several: left alone, with one line that says why
};

enum class EpisodeOutcome {
  kDownloaded,  // saved, or in mock mode everything but saved
  kSkipped,     // its output was there already, or another run is writing it
};

// Downloads one episode that has been found and chosen: opens and measures the stream, says
// what it does on run.console.out and saves the video as choice.name in run.outputDir while
// the progress line is drawn (unless options.quiet). With ExistingOutput::kSkip an episode
// whose output file exists, or whose output another run holds the lock of (tried before the
// stream is fetched; mock mode takes no lock), is not touched: one line says so. An output
// that is a symbolic link is refused (RefuseLinkedOutput) before the stream is opened. Failures
// are as doDownload reports them.
std::expected<EpisodeOutcome, CommandFailure> DownloadEpisode(service::Episode& ep,
                                                              const EpisodeChoice& choice,
                                                              const DownloadRun& run,
                                                              ExistingOutput existing);

}  // namespace brelvantis::cli
