// SPDX-License-Identifier: MIT
#include "cli/failure_report.h"

#include <chrono>

#include "cli/fatal.h"
#include "cli/terminal_text.h"

namespace brelvantis::cli {

// Ends a failed command on the two streams: status 2 is tested first and its text gets no
// timestamp, while an empty message still flushes both.
void WriteFailure(const CommandFailure& failure, std::ostream& out, std::ostream& err) {
  out.flush();
  if (failure.status == 2) {
    err << failure.message;
  } else if (!failure.message.empty()) {
    err << FatalLine(std::chrono::system_clock::now(), TerminalSafe(failure.message));
  }
  err.flush();
}

}  // namespace brelvantis::cli
