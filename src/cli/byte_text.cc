// SPDX-License-Identifier: MIT
#include "cli/byte_text.h"

#include <cmath>
#include <cstdio>

namespace brelvantis::cli {

std::string formatByteSize(uint64_t n) {
  char text[64];
  if (n < 10) {
    std::snprintf(text, sizeof text, "%d B", static_cast<int>(n));
    return text;
  }
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  const double size = static_cast<double>(n);
  // uint64 tops out below 1000^7, so the exponent is at most 6.
  const int e = static_cast<int>(std::floor(std::log(size) / std::log(1000.0)));
  // Rounded half up to one decimal first; printing then rounds the float's exact value.
  const double v = std::floor(size / std::pow(1000.0, e) * 10 + 0.5) / 10;
  std::snprintf(text, sizeof text, v < 10 ? "%.1f %s" : "%.0f %s", v, kUnits[e]);
  return text;
}

std::string formatThousands(int64_t n) {
  // Through the unsigned magnitude, so the most negative value has digits too.
  const uint64_t magnitude =
      n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  std::string out = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace brelvantis::cli
