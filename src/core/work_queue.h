// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace brelvantis {

// A first-in first-out queue with a fixed capacity, safe for many senders and receivers.
// Once closed it takes nothing more; what it holds can still be received. A wait also ends
// when the stop token given to it is stopped, so a worker blocked on a queue never holds up
// a stop request.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits for room. false, and the value dropped, when the queue is or gets closed, or when
  // stop is requested first.
  bool Push(T value, std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    notFull_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_ || stop.stop_requested()) return false;
    items_.push_back(std::move(value));
    notEmpty_.notify_one();
    return true;
  }

  // Waits for a value. nullopt once the queue is closed and empty, or when stop is requested
  // (then even a value that is there stays: a stopped worker takes no new job).
  std::optional<T> Pop(std::stop_token stop = {}) {
    std::unique_lock lock(mutex_);
    notEmpty_.wait(lock, stop, [&] { return closed_ || !items_.empty(); });
    if (items_.empty() || stop.stop_requested()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return value;
  }

  // Wakes every waiting sender (they give up) and receiver (they drain, then stop).
  void Close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    notFull_.notify_all();
    notEmpty_.notify_all();
  }

 private:
  const std::size_t capacity_;
  std::mutex mutex_;
  // _any: only it can wait on a stop token as well as on the lock.
  std::condition_variable_any notFull_;
  std::condition_variable_any notEmpty_;
  std::deque<T> items_;
  bool closed_ = false;
};

// Worker threads that share one stop request. The destructor requests stop and joins every
// worker, so no worker outlives what it uses: declare the pool after the queues, clients and
// results its workers touch. Start, Join and the destructor belong to the owning thread;
// RequestStop and Token may be used from any thread.
class WorkerPool {
 public:
  // The workers are stopped by RequestStop, by the destructor, and by a stop of parent (a
  // stop request from further up, such as an interrupted run).
  explicit WorkerPool(std::stop_token parent = {});
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts up to count threads, each running work(Token()); returns how many started, fewer
  // when the system has no more threads to give. A work that runs out of memory ends its
  // thread, not the process: see RanOutOfMemory.
  std::size_t Start(std::size_t count, const std::function<void(std::stop_token)>& work);

  void RequestStop() { stop_.request_stop(); }
  std::stop_token Token() const { return stop_.get_token(); }
  std::size_t Size() const { return workers_.size(); }
  // A worker's work threw std::bad_alloc: that worker ended, and stop was requested of all.
  bool RanOutOfMemory() const { return outOfMemory_.load(); }

  // Waits until every worker has returned on its own; no stop is requested.
  void Join();

 private:
  struct ForwardStop {
    std::stop_source source;
    void operator()() const { source.request_stop(); }
  };

  std::stop_source stop_;
  std::stop_callback<ForwardStop> parentLink_;  // after stop_: it stops stop_
  std::atomic<bool> outOfMemory_{false};
  std::vector<std::jthread> workers_;
};

}  // namespace brelvantis
