// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brelvantis::http {

// Status and headers of the last reply of a request (after any followed redirects).
struct Response {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string url;                                           // address that gave this reply
  // The same address as libcurl reports it (CURLINFO_EFFECTIVE_URL), as it parsed it for the
  // request: what references read in the reply resolve against.
  std::string effectiveUrl;

  // The first header of that name, matched without regard to case; nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

}  // namespace brelvantis::http
