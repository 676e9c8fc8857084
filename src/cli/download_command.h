// SPDX-License-Identifier: MIT
#pragma once

#include "cli/command_options.h"

namespace brelvantis::cli {

// The download command: finds one episode and saves its video. Returns on success; ends the
// process itself on failure (a fatal line and status 1, or the download usage and status 2).
void doDownload(const DownloadOptions& options);

}  // namespace brelvantis::cli
