// SPDX-License-Identifier: MIT
#include "engine/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/output_busy.h"

namespace brelvantis::engine {

const Error& OutputBusy() {
  static const Error kind("output busy");
  return kind;
}

Result<OutputLock> OutputLock::Acquire(const WorkDir& dir, const DiskNames& names) {
  const std::string name = names.Lock();
  // A run that finishes deletes the lock file while it holds the lock; a run that opened the
  // old file meanwhile finds its lock on a file without a name and tries again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(::openat(dir.Fd(), name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.Valid()) return std::unexpected(ErrnoError("open", dir.PathOf(name), errno));
    struct stat held {};
    if (::fstat(fd.Get(), &held) != 0) {
      return std::unexpected(ErrnoError("stat", dir.PathOf(name), errno));
    }
    if (!S_ISREG(held.st_mode)) {
      // Something planted at the name: the directory is ours, so replace it.
      dir.Remove(name);
      continue;
    }
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) {
        return std::unexpected(Error(
            "another run is already downloading \"" + names.Output() + "\"; wait for it to end",
            OutputBusy()));
      }
      return std::unexpected(ErrnoError("lock", dir.PathOf(name), errno));
    }
    struct stat named {};
    if (::fstatat(dir.Fd(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      return OutputLock(dir, name, std::move(fd));
    }
  }
  return Fail("cannot lock " + dir.PathOf(name));
}

OutputLock::~OutputLock() {
  if (!fd_.Valid()) return;
  dir_->Remove(name_);
  // Closing the descriptor releases the lock.
}

}  // namespace brelvantis::engine
