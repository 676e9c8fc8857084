// SPDX-License-Identifier: MIT
#include "http/response.h"

#include <algorithm>
#include <cctype>

namespace brelvantis::http {

// Scans the headers in the order received and returns a copy of the first match's value.
std::optional<std::string> Response::Header(std::string_view name) const {
  auto sameName = [&](const std::pair<std::string, std::string>& header) {
    return std::ranges::equal(header.first, name, [](char a, char b) {
      // tolower is undefined for negative values other than EOF, which a plain char can hold.
      return std::tolower(static_cast<unsigned char>(a)) ==
             std::tolower(static_cast<unsigned char>(b));
    });
  };
  auto it = std::ranges::find_if(headers, sameName);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

}  // namespace brelvantis::http
