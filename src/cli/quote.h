#pragma once

#include <string>
#include <string_view>

namespace brelvantis::cli {

// The text in double quotes with backslash escapes, as the console's "%q" shows it: quotes and
// backslashes escaped, \a \b \f \n \r \t \v by name, other control and invisible characters as
// \xHH, \uHHHH or \UHHHHHHHH, bytes that are not UTF-8 as \xHH; printable UTF-8 is kept.
std::string Quote(std::string_view text);

}  // namespace brelvantis::cli
