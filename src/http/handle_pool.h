#pragma once

#include <mutex>
#include <vector>

#include "http/curl_handles.h"

namespace brelvantis::http {

// Idle easy handles of one client. A handle keeps its connections open between requests, so
// taking a handle that served the same host before reuses its connection.
class HandlePool {
 public:
  EasyHandle Acquire();             // an idle handle, or a new one
  void Release(EasyHandle handle);  // back to the pool after a request

 private:
  static constexpr std::size_t kMaxIdle = 64;
  std::mutex mutex_;
  std::vector<EasyHandle> idle_;
};

}  // namespace brelvantis::http
