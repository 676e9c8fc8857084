// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brelvantis::cli {

// Where the user's netrc file is, given the values of the environment variables NETRC and HOME
// (null when unset): netrc when it is not empty, else home + "/.netrc", else the home
// directory of the user's passwd entry + "/.netrc" when home is empty too; empty when there is
// no passwd entry either.
std::string NetrcPath(const char* netrc, const char* home);

// The password that the netrc file at path holds for login on machine (see NetrcPassword);
// nullopt when the file does not exist or holds none. The file is refused unread, with the
// error "netrc: <path> is readable or writable by other users; not read", when the user does
// not own it or its mode has any of the bits 077; symbolic links are followed. A file that
// cannot be read is the error "netrc: <path>: <reason>".
Result<std::optional<std::string>> ReadNetrcPassword(const std::string& path,
                                                     std::string_view machine,
                                                     std::string_view login);

}  // namespace brelvantis::cli
