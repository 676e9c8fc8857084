// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace brelvantis::cli {

// The quality named in an output file for a bitrate in Kbps: "SD" up to 1500, "720p" up to
// 2500, "1080p" up to 4000, and empty above.
std::string qualityLabel(int32_t bitRate);

}  // namespace brelvantis::cli
