// SPDX-License-Identifier: MIT
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_result.h"
#include "cli/episode_download.h"
#include "service/episode.h"

namespace brelvantis::cli {

// One episode that a command downloading several names: found, or how finding it failed.
using FoundEpisode = std::expected<std::shared_ptr<service::Episode>, CommandFailure>;

// What became of the episodes of such a command.
struct BatchCounts {
  int downloaded = 0;  // in mock mode: found and measured
  int skipped = 0;
  int failed = 0;
};

// Downloads the episodes of a command that names several (its episode arguments, or a
// season's listing), in their order, each as a single download does it:
// - an episode page that comes twice is downloaded once;
// - before the first starts, every episode's language, bitrate and output name are settled,
//   and no two get one name: a later episode whose name is taken is saved as "<name> (2)"
//   (DistinctNames), which one line says before that episode's own lines;
// - an output that is there, or that another run is writing, is skipped (ExistingOutput::kSkip);
// - a failure, of the finding included, is written as the fatal line it would end a single
//   download with, counted, and the next episode goes on.
// A stop by SIGINT or SIGTERM ends the whole command at once, with its status.
std::expected<BatchCounts, CommandFailure> DownloadEach(std::vector<FoundEpisode> episodes,
                                                        const DownloadRun& run);

// The closing count: "3 downloaded, 1 skipped, 0 failed", or "3 found, ..." in mock mode, which
// downloads nothing.
std::string BatchSummary(const BatchCounts& counts, bool mock);

}  // namespace brelvantis::cli
