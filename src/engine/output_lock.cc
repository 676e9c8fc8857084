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
  UniqueFd own(::fcntl(dir.Fd(), F_DUPFD_CLOEXEC, 0));
  if (!own.Valid()) return std::unexpected(ErrnoError("open", dir.Path(), errno));
  // The directory is ours alone, so whatever is at the name is ours to replace.
  return acquireIn(std::move(own), dir.Path(), names, true);
}

Result<OutputLock> OutputLock::AcquireBesideOutput(const std::string& outputDir,
                                                   const DiskNames& names) {
  UniqueFd dir(::open(outputDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.Valid()) return std::unexpected(ErrnoError("open", outputDir, errno));
  return acquireIn(std::move(dir), outputDir, names, false);
}

Result<OutputLock> OutputLock::acquireIn(UniqueFd dir, const std::string& dirPath,
                                         const DiskNames& names, bool replacePlanted) {
  const std::string name = names.Lock();
  std::string path = dirPath;
  if (!path.ends_with('/')) path += '/';
  path += name;
  // A run that finishes deletes the lock file while it holds the lock; a run that opened the
  // old file meanwhile finds its lock on a file without a name and tries again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(::openat(dir.Get(), name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.Valid()) return std::unexpected(ErrnoError("open", path, errno));
    struct stat held {};
    if (::fstat(fd.Get(), &held) != 0) return std::unexpected(ErrnoError("stat", path, errno));
    if (!S_ISREG(held.st_mode)) {
      if (!replacePlanted) return Fail("cannot lock " + path + ": it is not a plain file");
      ::unlinkat(dir.Get(), name.c_str(), 0);
      continue;
    }
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno == EWOULDBLOCK) {
        return std::unexpected(Error(
            "another run is already downloading \"" + names.Output() + "\"; wait for it to end",
            OutputBusy()));
      }
      return std::unexpected(ErrnoError("lock", path, errno));
    }
    struct stat named {};
    if (::fstatat(dir.Get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      return OutputLock(std::move(dir), name, std::move(fd));
    }
  }
  return Fail("cannot lock " + path);
}

OutputLock::~OutputLock() {
  if (!fd_.Valid()) return;
  ::unlinkat(dir_.Get(), name_.c_str(), 0);
  // Closing the descriptor releases the lock.
}

bool OutputLock::IsIn(const WorkDir& dir) const {
  struct stat mine {};
  struct stat theirs {};
  return ::fstat(dir_.Get(), &mine) == 0 && ::fstat(dir.Fd(), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

}  // namespace brelvantis::engine
