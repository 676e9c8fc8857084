#include "cli/download_command.h"

namespace brelvantis::cli {

void doDownload(const DownloadOptions& /*options*/) {}

}  // namespace brelvantis::cli
