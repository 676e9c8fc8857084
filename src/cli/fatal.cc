// SPDX-License-Identifier: MIT
#include "cli/fatal.h"

#include <cstdio>
#include <ctime>

namespace brelvantis::cli {

// Turns a time point into a local stamp, precise to the second, and puts it before the message.
std::string FatalLine(std::chrono::system_clock::time_point when, const std::string& message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[64];
  // tm_year counts from 1900 and tm_mon from 0: 124 and 0 print as 2024/01.
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return stamp + message + "\n";
}

}  // namespace brelvantis::cli
