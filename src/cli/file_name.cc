#include "cli/file_name.h"

namespace brelvantis::cli {

std::string sanitizeFileName(std::string_view name) {
  // NUL goes too: the file system reads a name only up to its first NUL, so a title holding
  // one would silently cut the file name short (and drop the extension added later).
  static constexpr std::string_view kRemoved("\\/:*?\"<>|\0", 10);
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (kRemoved.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

}  // namespace brelvantis::cli
