// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

namespace brelvantis::cli {

// A duration as "%v" shows it: "2h0m1s", "1m2.5s", "45s" from one second up (seconds with
// up to nine decimals, trailing zeros dropped); "850.5ms", "12.5µs", "300ns" below; "0s".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace brelvantis::cli
