// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

namespace brelvantis::http {

// libcurl's process-wide set-up; create one in main before any thread starts. Clients also
// make sure it happened (once) so tests need not.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;
};

// Runs curl_global_init exactly once per process; safe to call from any thread.
void EnsureCurlGlobal();

}  // namespace brelvantis::http
