// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "cli/command_result.h"
#include "cli/console.h"

namespace brelvantis::cli {

// The list command: prints the show's title, description and episodes on console.out. show is
// never empty. A failure is returned as a fatal message for Dispatch to report.
CommandResult doList(const std::string& show, const Console& console);

}  // namespace brelvantis::cli
