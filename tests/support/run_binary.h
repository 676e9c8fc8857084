// SPDX-License-Identifier: MIT
#pragma once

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
  // reaches only what the test points it at.
  std::vector<std::pair<std::string, std::string>> env;
  std::string workingDir;  // empty: the test's own working directory
  // A safety net against a hung child, not a measure of speed.
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

// The environment a child gets: this process's own without any proxy variable, then
// options.env.
std::vector<std::string> ChildEnvironment(const RunOptions& options);

// Runs program with args (not counting the program itself), standard input from /dev/null,
// and collects both output streams and the exit status.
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
