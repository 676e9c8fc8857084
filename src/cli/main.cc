// SPDX-License-Identifier: MIT
#include "cli/dispatch.h"
#include "cli/interrupt.h"
#include "http/curl_global.h"

int main(int argc, char** argv) {
  // First of all: the signal mask it sets is inherited only by threads made after it.
  brelvantis::cli::WatchInterrupts();

  // Before any thread that could use libcurl exists: its global set-up is not thread-safe.
  const brelvantis::http::CurlGlobal curl;

  return brelvantis::cli::Run(argc, argv);
}
