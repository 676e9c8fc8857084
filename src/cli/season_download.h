// SPDX-License-Identifier: MIT
#pragma once

#include "cli/command_result.h"
#include "cli/episode_download.h"
#include "cli/service_client.h"

namespace brelvantis::cli {

// The download command with -season: every episode of one season of the show (a slug or an
// id), or of all its seasons, one after another (DownloadEach), from one login and one
// listing. Ends with "Season N: " ("All seasons: ") and the BatchSummary, and fails with
// status 1 and no further message when any episode failed. An interrupt stops the whole command
// at once, with no summary. run.options.season is set; site is the command's service client.
CommandResult DoSeasonDownload(const DownloadRun& run, ServiceClient& site);

}  // namespace brelvantis::cli
