// SPDX-License-Identifier: MIT
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/work_queue.h"
#include "engine/work_dir.h"

namespace brelvantis::engine {

// Deletes joined parts on threads of its own, so the join does not wait for it. Deleting a
// file whose pages the kernel is still writing to disk waits for that write: on a stream of
// 100,000 segments the join spent two thirds of its time in unlink. Hand a part over only once
// nothing needs it any more (the record says it is in the output); a run killed with parts
// still queued leaves them to the next run, which deletes what the record says is joined.
class PartReaper {
 public:
  explicit PartReaper(const WorkDir& dir);
  ~PartReaper() { Finish(); }
  PartReaper(const PartReaper&) = delete;
  PartReaper& operator=(const PartReaper&) = delete;

  // Deletes the part, of size bytes, soon. Waits while the parts queued already hold more than
  // kQueuedBytes or number kQueuedParts: the disk must never need much more room than the join
  // did when it deleted each part itself. Without threads of its own (the system gave none, or
  // Finish was called), deletes it at once.
  void Remove(std::string name, int64_t size);
  // Returns once every part handed over so far is deleted; parts handed over later are taken
  // as before. For a disk that is full: what the parts held is free again.
  void Drain();
  // Returns once every part handed over is deleted.
  void Finish();
  // Returns once the parts being deleted now are: the others stay for the next run, which
  // deletes every part the record says is joined. For a stop, which must not wait for a queue
  // of deletions.
  void Abandon();

 private:
  static constexpr std::size_t kQueuedParts = 256;
  static constexpr int64_t kQueuedBytes = int64_t{64} << 20;
  // A thread is woken for a batch, not for each part: on a stream that the disk keeps up with,
  // a wake-up per part cost more than the deletion.
  static constexpr std::size_t kBatchParts = 16;
  static constexpr int64_t kBatchBytes = int64_t{8} << 20;
  // Deletions that wait for the disk overlap: measured on 100,000 parts, four beat two a little.
  static constexpr std::size_t kThreads = 4;

  struct queued {
    std::string name;
    int64_t size;
  };
  void reap(const std::stop_token& stop);
  void end(bool dropQueued);

  const WorkDir& dir_;
  std::mutex mutex_;
  // A part to delete, or the end: the threads wait on it (_any: with their stop token too, so
  // the pool can always end them).
  std::condition_variable_any queued_;
  std::condition_variable room_;  // a part deleted: Remove and Drain wait on it
  std::deque<queued> queue_;
  int64_t queuedBytes_ = 0;
  std::size_t deleting_ = 0;  // parts taken from the queue whose deletion has not returned
  bool finishing_ = false;
  WorkerPool threads_;  // last: they use everything above
};

}  // namespace brelvantis::engine
