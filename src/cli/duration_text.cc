// SPDX-License-Identifier: MIT
#include "cli/duration_text.h"

#include <cstdint>

namespace brelvantis::cli {
namespace {

// value / 10^decimals with the fraction's trailing zeros and a bare point dropped.
std::string fixedPoint(uint64_t value, int decimals) {
  uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  std::string out = std::to_string(value / scale);
  std::string fraction = std::to_string(value % scale);
  fraction.insert(0, static_cast<size_t>(decimals) - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const int64_t count = duration.count();
  if (count == 0) return "0s";
  // Through the unsigned magnitude, so the most negative duration has one too.
  const uint64_t u =
      count < 0 ? uint64_t{0} - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  std::string out = count < 0 ? "-" : "";
  constexpr uint64_t kSecond = 1'000'000'000;
  if (u < 1'000) return out + std::to_string(u) + "ns";
  if (u < 1'000'000) return out + fixedPoint(u, 3) + "\u00b5s";
  if (u < kSecond) return out + fixedPoint(u, 6) + "ms";

  const uint64_t hours = u / (3600 * kSecond);
  const uint64_t minutes = u / (60 * kSecond) % 60;
  const uint64_t seconds = u % (60 * kSecond);
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  return out + fixedPoint(seconds, 9) + "s";
}

}  // namespace brelvantis::cli
