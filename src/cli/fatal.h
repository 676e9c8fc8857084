// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

namespace brelvantis::cli {

// "YYYY/MM/DD HH:MM:SS message\n" with the date and time of when in the local time zone.
std::string FatalLine(std::chrono::system_clock::time_point when, const std::string& message);

}  // namespace brelvantis::cli
