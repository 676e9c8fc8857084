// SPDX-License-Identifier: MIT
#include "cli/file_name.h"

namespace brelvantis::cli {

std::string sanitizeFileName(std::string_view name) {
  // NUL goes too: the file system reads a name only up to its first NUL, so a title holding
  // one would silently cut the file name short (and drop the extension added later). So do
  // the other control characters: a name that moves the cursor when listed is a trap.
  static constexpr std::string_view kRemoved("\\/:*?\"<>|", 9);
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F || kRemoved.find(name[i]) != std::string_view::npos) continue;
    // C1 controls, U+0080 to U+009F: the two UTF-8 bytes C2 80 to C2 9F.
    if (byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out += name[i];
  }
  return out;
}

std::string ShortenUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t end = maxBytes;
  // Back off to the start of the character the cut falls in: never half a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

}  // namespace brelvantis::cli
