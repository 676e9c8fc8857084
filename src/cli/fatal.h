// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

namespace brelvantis::cli {

// "YYYY/MM/DD HH:MM:SS message\n" with the date and time of when in the local time zone.
std::string FatalLine(std::chrono::system_clock::time_point when, const std::string& message);

// Writes FatalLine(now, message) to standard error and ends the process with status 1.
// Standard output is flushed first, so a console line it began is completed by this one.
[[noreturn]] void Fatal(const std::string& message);

}  // namespace brelvantis::cli
