// SPDX-License-Identifier: MIT
#include "cli/terminal_text.h"

namespace brelvantis::cli {

std::string TerminalSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool c0 = byte < 0x20 && byte != '\t' && byte != '\n';
    // A C1 control in UTF-8 is the two bytes C2 80 to C2 9F.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c0 || byte == 0x7F) {
      out += kControlStandIn;
    } else if (c1) {
      out += kControlStandIn;
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace brelvantis::cli
