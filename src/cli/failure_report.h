// SPDX-License-Identifier: MIT
#pragma once

#include <ostream>

#include "cli/command_result.h"

namespace brelvantis::cli {

// Writes a command's failure to err, after out is flushed so that a console line the command
// began is completed first: a fatal line for its message (through TerminalSafe, as it can
// quote what a server sent), or for status 2 its usage text as it is. Nothing for an empty
// message.
void WriteFailure(const CommandFailure& failure, std::ostream& out, std::ostream& err);

}  // namespace brelvantis::cli
