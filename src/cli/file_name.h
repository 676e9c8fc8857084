#pragma once

#include <string>
#include <string_view>

namespace brelvantis::cli {

// name with every \ / : * ? " < > | and NUL removed, everything else kept in place, so it
// names a file in the current directory and never a path.
std::string sanitizeFileName(std::string_view name);

}  // namespace brelvantis::cli
