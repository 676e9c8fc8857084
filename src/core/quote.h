// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace brelvantis {

// A value as error texts and the console show it ("%q"), so that whatever a user typed or a
// server sent can neither hide nor play tricks on the terminal: in double quotes, quotes and
// backslashes escaped, \a \b \f \n \r \t \v by name, other control and invisible characters
// as \xHH, \uHHHH or \UHHHHHHHH, bytes that are not UTF-8 as \xHH; printable UTF-8 is kept.
std::string Quote(std::string_view text);

}  // namespace brelvantis
