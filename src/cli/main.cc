#include "cli/dispatch.h"
#include "http/curl_global.h"

int main(int argc, char** argv) {
  // Before any thread exists: libcurl's global set-up is not thread-safe.
  const brelvantis::http::CurlGlobal curl;

  // The process's one service client is created here, before the command line is read, and
  // lives until the process ends; the commands reach it from here.

  return brelvantis::cli::Run(argc, argv);
}
