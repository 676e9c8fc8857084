// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace brelvantis::cli {

// The list command: prints the show's title, description and episodes. show is never empty.
// Returns on success; ends the process with a fatal line on failure.
void doList(const std::string& show);

}  // namespace brelvantis::cli
