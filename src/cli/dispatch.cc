// SPDX-License-Identifier: MIT
#include "cli/dispatch.h"

#include <unistd.h>

#include <iostream>
#include <vector>

#include "cli/build_settings.h"
#include "cli/download_command.h"
#include "cli/failure_report.h"
#include "cli/interrupt.h"
#include "cli/list_command.h"
#include "cli/progress_line.h"
#include "core/quote.h"

namespace brelvantis::cli {
namespace {

// The command's status, its failure written.
int report(const CommandResult& result, std::ostream& out, std::ostream& err) {
  if (result) return 0;
  WriteFailure(result.error(), out, err);
  return result.error().status;
}

}  // namespace

int Dispatch(std::span<const std::string> args, const Console& console, const Commands& commands) {
  std::ostream& out = console.out;
  std::ostream& err = console.err;
  if (args.empty()) {
    out << TopUsage() << std::flush;
    return 0;
  }
  const std::string& command = args[0];
  // Help asked for the way other programs take it: alone, it is the usage of no arguments.
  if (args.size() == 1 && (command == "--help" || command == "-h" || command == "help")) {
    out << TopUsage() << std::flush;
    return 0;
  }
  if (command == "--version" || command == "-version") {
    out << "brelvantis " << kVersion << "\n" << std::flush;
    return 0;
  }
  const std::span<const std::string> rest = args.subspan(1);
  if (command == "list") {
    std::expected<std::vector<std::string>, UsageExit> positional = ParseListArgs(rest);
    if (!positional) {
      err << positional.error().err << std::flush;
      return positional.error().status;
    }
    // Only the first positional argument is the show; any others are ignored.
    if (positional->empty() || positional->front().empty()) {
      err << listUsage() << std::flush;
      return 2;
    }
    return report(commands.list(positional->front(), console), out, err);
  }
  if (command == "download") {
    std::expected<DownloadOptions, UsageExit> options = ParseDownloadArgs(rest);
    if (!options) {
      err << options.error().err << std::flush;
      return options.error().status;
    }
    return report(commands.download(*options, console), out, err);
  }
  out << Quote(command) << " is not valid command.\n" << std::flush;
  return 2;
}

int Run(std::span<const std::string> args) {
  // Every progress line is flushed, so each redraw is one short write (the first also carries
  // the announcement before it), and a pipe that polls writable has room for it whole.
  const Console console{std::cout, std::cerr,
                        [] { return TakesLineWithoutWaiting(STDOUT_FILENO); }};
  const int status = Dispatch(args, console, Commands{doList, doDownload});
  // A failure has been written and both streams flushed by now: dying loses nothing. A signal
  // that came while a failure was being reported still makes the run an interrupted one.
  if (const int sig = InterruptSignal(); sig != 0 && status != 0) DieBySignal(sig);
  return status;
}

}  // namespace brelvantis::cli
