// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "core/work_queue.h"
#include "engine/part_file.h"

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

  // Deletes the part soon; waits while many are queued already. Without threads of its own
  // (the system gave none), deletes it at once.
  void Remove(std::string name);
  // Returns once every part handed over is deleted; Remove deletes at once from then on.
  void Finish();

 private:
  // Waiting deletions: enough to keep the threads busy, few enough that Finish is quick.
  static constexpr std::size_t kQueued = 1024;
  // Deletions that wait for the disk overlap: measured on 100,000 parts, four beat two a little.
  static constexpr std::size_t kThreads = 4;

  const WorkDir& dir_;
  BoundedQueue<std::string> queue_{kQueued};
  std::vector<std::jthread> threads_;  // after queue_: they use it
};

}  // namespace brelvantis::engine
