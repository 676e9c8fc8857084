// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace brelvantis::cli {

// Shown in place of a control character in text from the service.
inline constexpr std::string_view kControlStandIn = "\xEF\xBF\xBD";  // U+FFFD

// text as it may reach a terminal: C0 control characters other than tab and line feed, DEL
// and the C1 controls U+0080 to U+009F are replaced by kControlStandIn, so a title or an
// error text from a server can never move the cursor, retitle the window or start an escape
// sequence. Everything else, invalid UTF-8 included, is kept as it is.
std::string TerminalSafe(std::string_view text);

}  // namespace brelvantis::cli
