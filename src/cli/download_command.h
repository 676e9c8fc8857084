// SPDX-License-Identifier: MIT
#pragma once

#include "cli/command_options.h"
#include "cli/command_result.h"
#include "cli/console.h"

namespace brelvantis::cli {

// The download command: finds one episode and saves its video in the current directory,
// saying what it does on console.out; with several episode arguments (EpisodeArguments) or
// -season, each of them in turn (DownloadEach), and then one summary line. A failure is
// returned for Dispatch to report: a fatal message (status 1), the download usage (status 2),
// or an interrupt (128 + the signal), which says where the parts are when it stopped the
// transfer.
CommandResult doDownload(const DownloadOptions& options, const Console& console);

}  // namespace brelvantis::cli
