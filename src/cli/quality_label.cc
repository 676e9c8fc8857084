// SPDX-License-Identifier: MIT
#include "cli/quality_label.h"

namespace brelvantis::cli {

// The ascending tests make each bound inclusive; zero and negative rates also give "SD".
std::string qualityLabel(int32_t bitRate) {
  if (bitRate <= 1500) return "SD";
  if (bitRate <= 2500) return "720p";
  if (bitRate <= 4000) return "1080p";
  return "";
}

}  // namespace brelvantis::cli
