// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace brelvantis::html {

// One named character reference: its name without the leading "&" and the UTF-8 text it
// stands for (one or two code points).
struct NamedReference {
  std::string_view name;
  std::string_view text;
};

// The longest name in the table, ";" included ("CounterClockwiseContourIntegral;").
inline constexpr std::size_t kLongestReferenceName = 32;

// Every named reference of HTML, sorted by name byte by byte. Names carry their ";"; the
// legacy references that may be written without it appear a second time, without the ";".
std::span<const NamedReference> NamedReferences();

}  // namespace brelvantis::html
