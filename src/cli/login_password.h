// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace brelvantis::cli {

// The password to log in to the web site at baseUrl as email when none was given on the
// command line: the user's netrc file entry for the site's host (lower case, without a port)
// and that login, else the answer to "Password for <email>: " on the terminal; empty when
// neither gives one. A netrc file that is refused or cannot be read is an error, and then
// nothing is asked.
Result<std::string> FindLoginPassword(const std::string& email, std::string_view baseUrl);

// The host of an address "scheme://host[:port]/...", in lower case and without its port.
std::string NetrcMachine(std::string_view baseUrl);

}  // namespace brelvantis::cli
