// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "core/error.h"
#include "engine/disk_names.h"
#include "engine/file_descriptor.h"
#include "engine/output_busy.h"
#include "engine/work_dir.h"

namespace brelvantis::engine {

// Holds an output name's lock file locked (flock) for one download, so two runs never write the
// same files at once. There are two: the one in the working directory guards the parts and
// their record, the one beside the output guards the output and its temporary files, which runs
// with different working directories (another TMPDIR) share. The kernel drops a lock with the
// process, so a killed run never blocks the next one.
class OutputLock {
 public:
  // Locks names.Lock() in the working directory dir. Fails at once, without waiting, when
  // another run holds the lock: an error of kind OutputBusy().
  static Result<OutputLock> Acquire(const WorkDir& dir, const DiskNames& names);
  // Locks names.Lock() beside the output, in outputDir; the same. Something there that is not
  // a plain file is refused, not replaced: the directory is the user's.
  static Result<OutputLock> AcquireBesideOutput(const std::string& outputDir,
                                                const DiskNames& names);

  OutputLock(OutputLock&&) = default;
  OutputLock& operator=(OutputLock&&) = default;
  // Deletes the lock file and then lets go, so finished downloads leave no lock files behind.
  ~OutputLock();

  // Whether dir is the directory this lock is in (the output goes into the working directory
  // itself): its own lock would be this one's file, which this run holds already.
  bool IsIn(const WorkDir& dir) const;

 private:
  OutputLock(UniqueFd dir, std::string name, UniqueFd fd)
      : dir_(std::move(dir)), name_(std::move(name)), fd_(std::move(fd)) {}
  // Locks names.Lock() in the directory open at dir, whose path is dirPath; something planted
  // at the name is deleted when replacePlanted, else refused.
  static Result<OutputLock> acquireIn(UniqueFd dir, const std::string& dirPath,
                                      const DiskNames& names, bool replacePlanted);

  UniqueFd dir_;
  std::string name_;
  UniqueFd fd_;
};

}  // namespace brelvantis::engine
