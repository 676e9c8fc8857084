// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <vector>

#include "http/curl_handles.h"

namespace brelvantis::http {

// An easy handle and a multi handle that drives it alone. The multi handle keeps the
// handle's connections open between requests, as curl_easy_perform's hidden one would, and
// unlike that one it can be woken from another thread, which is how a stop request reaches
// a transfer that is waiting on a silent server. It is made only when the handle first runs
// alone: each holds two descriptors (its wake-up pair), which a handle lent to a transfer set
// of its own has no use for.
struct SoloHandle {
  MultiHandle multi;  // outlives easy: declared first
  EasyHandle easy;
  explicit operator bool() const { return multi && easy; }
};

// Idle handles of one client. A handle keeps its connections open between requests, so
// taking a handle that served the same host before reuses its connection.
class HandlePool {
 public:
  SoloHandle Acquire();  // an idle or new handle, ready to run alone (empty when out of memory)
  // An idle or new handle for a transfer set of the caller's: only easy is used (null when
  // out of memory), and no multi handle is made for it.
  SoloHandle AcquireForSet();
  void Release(SoloHandle handle);  // back to the pool after a request

 private:
  static constexpr std::size_t kMaxIdle = 64;
  std::mutex mutex_;
  std::vector<SoloHandle> idle_;
};

}  // namespace brelvantis::http
