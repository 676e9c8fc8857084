// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelvantis::cli {

// The password that a netrc file's text holds for login on machine: the one of the first entry
// ("machine NAME", then "login", "password" and "account" values in any order) whose machine
// is machine (ASCII case ignored, as host names are) and whose login is exactly login; nullopt
// when no entry matches or the first one that does has no password. Tokens are separated by
// blanks and line ends; a value may be double-quoted, with a backslash taking the next
// character as it is. A "macdef" block (to the next empty line) is skipped, a "default" entry
// never matches, and a token that begins with "#" where a keyword is due starts a comment to
// the end of its line. It reads what curl and GNU inetutils read.
std::optional<std::string> NetrcPassword(std::string_view text, std::string_view machine,
                                         std::string_view login);

}  // namespace brelvantis::cli
