// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace brelvantis {

// text without the spaces and tabs at either end: what a header value or a playlist line
// means, whatever blanks the server left around it.
std::string_view TrimBlanks(std::string_view text);

}  // namespace brelvantis
