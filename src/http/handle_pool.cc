// SPDX-License-Identifier: MIT
#include "http/handle_pool.h"

#include <utility>

namespace brelvantis::http {

// Lends idle curl handles, the last returned first, and makes an easy handle only when none is
// idle; a multi handle is added at the first solo use and goes back to the pool with it.
SoloHandle HandlePool::Acquire() {
  SoloHandle handle = AcquireForSet();
  if (handle.easy && !handle.multi) handle.multi.reset(curl_multi_init());
  return handle;
}

SoloHandle HandlePool::AcquireForSet() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      SoloHandle handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  return SoloHandle{MultiHandle(), EasyHandle(curl_easy_init())};
}

void HandlePool::Release(SoloHandle handle) {
  if (!handle.easy) return;
  std::lock_guard lock(mutex_);
  // With 64 handles idle, this one is not stored and closes on destruction.
  if (idle_.size() < kMaxIdle) idle_.push_back(std::move(handle));
}

}  // namespace brelvantis::http
