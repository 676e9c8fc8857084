// SPDX-License-Identifier: MIT
#pragma once

#include <spawn.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace brelvantis::testing {

// What a finished child process left behind.
struct ProcessResult {
  std::string out;        // everything it wrote to standard output
  std::string err;        // everything it wrote to standard error
  int status = -1;        // exit status; 128 + the signal number when a signal ended it
  int termSignal = 0;     // the signal that ended it, 0 when it exited
  bool timedOut = false;  // it ran past the time limit and was killed
};

struct RunOptions {
  // Added to (or replacing) the inherited environment, e.g. {"http_proxy", "http://..."}.
  // The proxy variables of the environment the tests run in are never inherited, so a run
  // reaches only what the test points it at, and neither is NETRC, so it reads no netrc file
  // of the user who runs the tests.
  std::vector<std::pair<std::string, std::string>> env;
  std::string workingDir;  // empty: the test's own working directory
  // A safety net against a hung child, not a measure of speed.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// The environment a child gets: this process's own without any proxy variable or NETRC, then
// options.env.
std::vector<std::string> ChildEnvironment(const RunOptions& options);

// Makes a child that posix_spawn starts with actions and the attribute flags run in a session
// of its own, so that it has no controlling terminal and can never ask anything of the one the
// tests were started from; or, given a terminal device (a PseudoTerminal's), with that as its
// controlling terminal, /dev/tty. Adds to flags what it needs (the caller sets them at once).
void SpawnInOwnSession(const std::string& terminal, posix_spawn_file_actions_t& actions,
                       short& flags);

// Runs program with args (not counting the program itself), standard input from /dev/null,
// in a session of its own without a terminal, and collects both output streams and the exit status.
ProcessResult RunBinary(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options = {});

#ifdef BRELVANTIS_BIN
// Runs the built brelvantis program.
inline ProcessResult RunBrelvantis(const std::vector<std::string>& args,
                                   const RunOptions& options = {}) {
  return RunBinary(BRELVANTIS_BIN, args, options);
}
#endif

}  // namespace brelvantis::testing
