// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "core/error.h"

namespace brelvantis::http {

// The in-memory cookie jar of a client, shared by concurrent requests. libcurl does not
// support sharing cookies between concurrent transfers, so the jar lives here behind a mutex
// and each transfer gets a private copy that libcurl's own cookie engine reads and updates:
// Load before the transfer, Merge after it. Cookies are lines in libcurl's Netscape format.
class CookieStore {
 public:
  // The cookies a transfer starts from, keyed by (domain, path, name).
  using Snapshot = std::map<std::tuple<std::string, std::string, std::string>, std::string>;

  // Puts a copy of the jar into the handle's cookie engine and returns what was put there.
  Result<Snapshot> Load(CURL* handle) const;
  // Takes back what the transfer changed relative to its snapshot: new and changed cookies
  // are stored, cookies the transfer deleted or let expire are removed. Changes made by other
  // transfers in the meantime are kept.
  Result<void> Merge(CURL* handle, const Snapshot& before);

  // Every cookie line currently held (for tests and diagnostics).
  std::map<std::tuple<std::string, std::string, std::string>, std::string> Lines() const;

 private:
  mutable std::mutex mutex_;
  Snapshot cookies_;
};

}  // namespace brelvantis::http
