// SPDX-License-Identifier: MIT
#pragma once

#include "cli/command_options.h"
#include "cli/command_result.h"

namespace brelvantis::cli {

// The download command: finds one episode and saves its video. A failure is returned for
// Dispatch to report: a fatal message (status 1), the download usage (status 2), or an
// interrupt (128 + the signal), which says where the parts are when it stopped the transfer.
CommandResult doDownload(const DownloadOptions& options);

}  // namespace brelvantis::cli
