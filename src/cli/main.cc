// SPDX-License-Identifier: MIT
#include <csignal>
#include <iostream>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "cli/failure_report.h"
#include "cli/interrupt.h"
#include "cli/password_arguments.h"
#include "core/error.h"
#include "http/curl_global.h"

int main(int argc, char** argv) {
  // First of all: the signal mask it sets is inherited only by threads made after it.
  brelvantis::cli::WatchInterrupts();

  // A reader of standard output or error that goes away (a "| head" that has its line) must not
  // end the download: a write to it fails instead, and the run goes on without that stream.
  std::signal(SIGPIPE, SIG_IGN);

  // The run reads its own copy of the arguments; the process list shows argv, so a password in
  // it is overwritten at once, before anything else of the run begins.
  const std::span<char*> given(argv + (argc > 0 ? 1 : 0), argv + argc);
  const std::vector<std::string> args(given.begin(), given.end());
  brelvantis::cli::HidePasswordArguments(given);

  // Before any thread that could use libcurl exists: its global set-up is not thread-safe.
  const brelvantis::http::CurlGlobal curl;

  // Made while there is memory, so that an error of this kind is handed on without any.
  brelvantis::OutOfMemory();
  try {
    return brelvantis::cli::Run(args);
  } catch (const std::bad_alloc&) {
    // The steps of a download say which of them ran out; anything else ends here, the parts
    // of a download kept as after any other failure.
    brelvantis::cli::WriteFailure({1, brelvantis::OutOfMemory().message()}, std::cout, std::cerr);
    return 1;
  }
}
