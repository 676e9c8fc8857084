// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace brelvantis::cli {

// A byte count in decimal units, one decimal below 10 of a unit: "9 B", "999 B", "1.0 kB",
// "9.9 kB", "10 kB", "83 MB" (units B kB MB GB TB PB EB).
std::string formatByteSize(uint64_t n);

// The decimal digits of n in groups of three joined by ",", with "-" for a negative n:
// "1,000,005", "-24,691,356".
std::string formatThousands(int64_t n);

}  // namespace brelvantis::cli
