// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "core/error.h"
#include "engine/disk_names.h"
#include "engine/file_descriptor.h"
#include "engine/work_dir.h"

namespace brelvantis::engine {

// Holds an output name's lock file in the working directory locked (flock) for one download,
// so two runs never write the same parts or output at once. The kernel drops the lock with the
// process, so a killed run never blocks the next one.
class OutputLock {
 public:
  // Fails at once, without waiting, when another run holds the lock: an error of kind
  // OutputBusy().
  static Result<OutputLock> Acquire(const WorkDir& dir, const DiskNames& names);

  OutputLock(OutputLock&&) = default;
  OutputLock& operator=(OutputLock&&) = default;
  // Deletes the lock file and then lets go, so finished downloads leave no lock files behind.
  ~OutputLock();

 private:
  OutputLock(const WorkDir& dir, std::string name, UniqueFd fd)
      : dir_(&dir), name_(std::move(name)), fd_(std::move(fd)) {}

  const WorkDir* dir_;
  std::string name_;
  UniqueFd fd_;
};

}  // namespace brelvantis::engine
