// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "cli/command_result.h"

namespace brelvantis::cli {

// The list command: prints the show's title, description and episodes. show is never empty.
// A failure is returned as a fatal message for Dispatch to report.
CommandResult doList(const std::string& show);

}  // namespace brelvantis::cli
