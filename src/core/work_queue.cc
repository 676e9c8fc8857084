// SPDX-License-Identifier: MIT
#include "core/work_queue.h"

#include <new>
#include <system_error>

namespace brelvantis {

// The callback holds a copy of stop_, which shares its stop state. A parent that has already
// stopped fires it right here, so workers started later see the stop at once.
WorkerPool::WorkerPool(std::stop_token parent)
    : parentLink_(std::move(parent), ForwardStop{stop_}) {}

WorkerPool::~WorkerPool() {
  stop_.request_stop();
  Join();
}

std::size_t WorkerPool::Start(std::size_t count, const std::function<void(std::stop_token)>& work) {
  std::size_t started = 0;
  for (; started < count; ++started) {
    try {
      workers_.emplace_back([this, work, token = stop_.get_token()] {
        // An exception would end the process here; the owner is told instead, and the others
        // stop, as after the failure of a job.
        try {
          work(token);
        } catch (const std::bad_alloc&) {
          outOfMemory_.store(true);
          stop_.request_stop();
        }
      });
    } catch (const std::system_error&) {
      break;  // out of threads: the ones running take the work
    }
  }
  return started;
}

void WorkerPool::Join() {
  for (std::jthread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
}

}  // namespace brelvantis
