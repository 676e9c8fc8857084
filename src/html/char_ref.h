// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brelvantis::html {

// Decodes the character reference starting at input[pos], which must be "&", and appends its
// text to `out`; returns the position just after what it consumed. What is not a reference
// is appended unchanged. In an attribute value, a named reference written without ";" and
// followed by "=" or a letter or digit is left as written, as browsers do for old query
// strings such as "?a=1&copy=2".
std::size_t AppendCharacterReference(std::string_view input, std::size_t pos, bool inAttribute,
                                     std::string& out);

// Appends the UTF-8 form of `codePoint`, which must be at most 0x10FFFF.
void AppendUtf8(char32_t codePoint, std::string& out);

}  // namespace brelvantis::html
