// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <span>
#include <string>

#include "cli/command_options.h"
#include "cli/command_result.h"
#include "cli/console.h"

namespace brelvantis::cli {

// What each command word runs once its arguments are parsed, writing to console only.
struct Commands {
  std::function<CommandResult(const std::string& show, const Console& console)> list;
  std::function<CommandResult(const DownloadOptions& options, const Console& console)> download;
};

// Reads the command word and its arguments (args excludes the program name), writes usage
// and option messages to console.out and console.err, runs the chosen command on console, and
// returns the exit status: 0 when the command succeeded, 2 for a usage error, else the status
// of the command's failure (written by WriteFailure). "--version" or "-version" as the command
// word prints the version; "--help", "-h" or "help" as the only argument prints the same usage as
// no arguments.
int Dispatch(std::span<const std::string> args, const Console& console, const Commands& commands);

// Dispatch over main's arguments (without the program name) with standard output, standard
// error, doList and doDownload.
// A command that fails once SIGINT or SIGTERM has arrived (stopped by it, or failing for a
// reason of its own, which is written first) ends the process as killed by that signal.
int Run(std::span<const std::string> args);

}  // namespace brelvantis::cli
