// SPDX-License-Identifier: MIT
#pragma once

#include <expected>
#include <string>

namespace brelvantis::cli {

// Why a command did not finish. The command only says it; Dispatch writes it and the status
// becomes the process's, so there is one place where a run's ending is decided.
struct CommandFailure {
  // 1: message is a fatal line's message. 2: message is the command's usage, written as it is.
  // 128 + a signal: SIGINT or SIGTERM stopped the command; message, when not empty, is a
  // fatal line's message written before the process ends as killed by that signal.
  int status = 1;
  std::string message;
};

using CommandResult = std::expected<void, CommandFailure>;

}  // namespace brelvantis::cli
