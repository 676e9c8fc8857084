// SPDX-License-Identifier: MIT
#include "http/curl_global.h"

#include <mutex>

namespace brelvantis::http {

CurlGlobal::CurlGlobal() { EnsureCurlGlobal(); }

// Cleanup is deliberately left to process exit: clients may still live in static storage
// (tests), and curl_global_cleanup under a live handle is undefined.
CurlGlobal::~CurlGlobal() = default;

void EnsureCurlGlobal() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace brelvantis::http
