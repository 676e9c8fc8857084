// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelvantis::cli {

// name with every \ / : * ? " < > |, every control character (C0, DEL and C1) and NUL
// removed, everything else kept in place, so it names a file in the current directory and
// never a path.
std::string sanitizeFileName(std::string_view name);

// The longest start of text of at most maxBytes bytes that ends on a UTF-8 character boundary.
std::string ShortenUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace brelvantis::cli
