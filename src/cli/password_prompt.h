// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brelvantis::cli {

// Asks on the process's terminal (/dev/tty, whatever standard input is): writes prompt, reads
// one line with echo off, and writes a line end after it. Gives the line without its end
// (empty when the user just pressed Enter or ended the input); nullopt when the process has no
// terminal or its echo cannot be turned off. A signal that ends the process meanwhile gives the
// terminal its echo back first.
std::optional<std::string> PromptPassword(std::string_view prompt);

}  // namespace brelvantis::cli
