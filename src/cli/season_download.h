// SPDX-License-Identifier: MIT
#pragma once

#include "cli/command_result.h"
#include "cli/episode_download.h"
#include "cli/service_client.h"

namespace brelvantis::cli {

// The download command with -season: every episode of one season of the show (a slug or an
// id), or of all its seasons, one after another, from one login and one listing. An episode
// whose output exists is skipped; one that fails is reported as a fatal line and the next one
// goes on. Ends with "Season N: d downloaded, s skipped, f failed" ("All seasons: ..."), and
// fails with status 1 and no further message when any episode failed. An interrupt stops the
// whole command at once, with no summary. run.options.season is set; site is the command's
// service client.
CommandResult DoSeasonDownload(const DownloadRun& run, ServiceClient& site);

}  // namespace brelvantis::cli
