// SPDX-License-Identifier: MIT
#include "engine/part_reaper.h"

#include <utility>

namespace brelvantis::engine {

PartReaper::PartReaper(const WorkDir& dir) : dir_(dir) {
  // Fewer threads than asked for do the same work; none, and Remove deletes each part itself.
  threads_.Start(kThreads, [this](const std::stop_token& stop) { reap(stop); });
}

void PartReaper::Remove(std::string name, int64_t size) {
  {
    std::unique_lock lock(mutex_);
    if (threads_.Size() > 0 && !finishing_) {
      // One part is always taken, however large, or it would wait for ever.
      auto room = [&] {
        return queue_.empty() ||
               (queue_.size() < kQueuedParts && queuedBytes_ + size <= kQueuedBytes);
      };
      if (!room()) {
        queued_.notify_all();  // a batch not yet handed on may be all that holds the room
        room_.wait(lock, room);
      }
      queue_.push_back(queued{std::move(name), size});
      queuedBytes_ += size;
      if (queue_.size() >= kBatchParts || queuedBytes_ >= kBatchBytes) queued_.notify_one();
      return;
    }
  }
  dir_.Remove(name);
}

void PartReaper::reap(const std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, stop, [&] { return finishing_ || !queue_.empty(); });
    if (queue_.empty() || stop.stop_requested()) return;  // nothing left, or the pool ends
    queued part = std::move(queue_.front());
    queue_.pop_front();
    ++deleting_;
    lock.unlock();
    dir_.Remove(part.name);
    lock.lock();
    --deleting_;
    queuedBytes_ -= part.size;
    room_.notify_one();
  }
}

void PartReaper::Drain() {
  std::unique_lock lock(mutex_);
  // Without threads every part was deleted when it was handed over.
  if (threads_.Size() == 0) return;
  queued_.notify_all();  // a batch not yet handed on waits for nobody now
  room_.wait(lock, [&] { return queue_.empty() && deleting_ == 0; });
}

void PartReaper::Finish() { end(false); }

void PartReaper::Abandon() { end(true); }

void PartReaper::end(bool dropQueued) {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
    if (dropQueued) {
      for (const queued& part : queue_) queuedBytes_ -= part.size;
      queue_.clear();
    }
  }
  queued_.notify_all();
  threads_.Join();  // each returns once the queue is empty
}

}  // namespace brelvantis::engine
