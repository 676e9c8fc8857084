// SPDX-License-Identifier: MIT
#pragma once

#include <span>

namespace brelvantis::cli {

// Overwrites with '*', in place, every password that args (main's argv after the program
// name) holds: the argument after "-password" or "--password", and what follows the "=" of
// "-password=..." or "--password=...", wherever they stand. On Linux the process list
// (/proc/<pid>/cmdline) shows this memory, so from then on it no longer shows the password.
// Call it once the arguments have been copied, before the run starts.
void HidePasswordArguments(std::span<char*> args);

}  // namespace brelvantis::cli
