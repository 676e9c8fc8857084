// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brelvantis::cli {

// A show id or episode number as the user writes it: an optional sign and one or more decimal
// digits, nothing else, within the 32-bit signed range. Anything else is not a number.
std::optional<int32_t> ParseArgumentNumber(std::string_view text);

// Whether an argument that begins with "http" names a show page of the service: from its first
// "://" on it must read "://", the host of baseUrl, then "/shows/". The scheme is not examined.
bool IsServiceShowUrl(std::string_view argument, std::string_view baseUrl);

// The name a download gets when the user gives none: "s1e3 - Title [720p][sub]".
std::string BuiltOutputName(int32_t season, float episode, const std::string& title,
                            int32_t bitrate, const std::string& language);

// BuiltOutputName cleaned by sanitizeFileName, followed by tag (" (2)", as it is), with the
// title shortened (at a character boundary) as far as needed for the whole name to fit in
// maxBytes.
std::string FittedOutputName(int32_t season, float episode, const std::string& title,
                             int32_t bitrate, const std::string& language, std::size_t maxBytes,
                             std::string_view tag = "");

}  // namespace brelvantis::cli
