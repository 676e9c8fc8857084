// SPDX-License-Identifier: MIT
#include "engine/work_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "engine/disk_names.h"

namespace brelvantis::engine {
namespace {

// The kind of Open's refusal of a directory that belongs to another user.
const Error& anotherUsers() {
  static const Error kind("belongs to another user");
  return kind;
}

std::unexpected<Error> belongsToAnotherUser(const std::string& path) {
  return std::unexpected(
      Error("working directory " + path + " belongs to another user", anotherUsers()));
}

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

Result<WorkDir> WorkDir::Open(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(ErrnoError("create working directory", path, errno));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return std::unexpected(ErrnoError("working directory", path, errno));
  }
  // Whose it is comes first: another user's entry, whatever it is, sends a caller elsewhere,
  // while a link or a file of our own is a mistake to report. Said before opening it, too:
  // another user's private directory would only give "Permission denied".
  if (st.st_uid != ::geteuid()) return belongsToAnotherUser(path);
  if (S_ISLNK(st.st_mode)) return Fail("working directory " + path + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return Fail("working directory " + path + " is not a directory");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return std::unexpected(ErrnoError("open working directory", path, errno));
  // Judge the directory actually opened, not the name: it could have been swapped since.
  if (::fstat(fd.Get(), &st) != 0) {
    return std::unexpected(ErrnoError("working directory", path, errno));
  }
  if (st.st_uid != ::geteuid()) return belongsToAnotherUser(path);
  if (!S_ISDIR(st.st_mode)) return Fail("working directory " + path + " is not a directory");
  if ((st.st_mode & 077) != 0) {
    return Fail("working directory " + path + " is open to other users (mode " +
                octalMode(st.st_mode) + ")");
  }
  return WorkDir(path, std::move(fd));
}

Result<WorkDir> WorkDir::OpenOrFallback(const std::string& shared,
                                        const std::optional<std::string>& fallback) {
  Result<WorkDir> dir = Open(shared);
  if (dir || !dir.error().Is(anotherUsers())) return dir;
  if (!fallback) {
    return Fail(dir.error().message() +
                ", and neither XDG_CACHE_HOME nor HOME names a directory to use instead");
  }
  // Like mkdir -p -m 0700: what exists already is left as it is; Open judges the last one.
  for (std::size_t slash = fallback->find('/', 1); slash != std::string::npos;
       slash = fallback->find('/', slash + 1)) {
    ::mkdir(fallback->substr(0, slash).c_str(), 0700);
  }
  return Open(*fallback);
}

Result<UniqueFd> WorkDir::Create(const std::string& name, int extraFlags) const {
  // Whatever is at the name goes first: a FIFO would block the open, a device or a hard link
  // to someone's file would take our bytes. The directory is ours, so the name is ours too.
  if (::unlinkat(fd_.Get(), name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(ErrnoError("remove", PathOf(name), errno));
  }
  UniqueFd fd(::openat(fd_.Get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | extraFlags, 0600));
  if (!fd.Valid()) return std::unexpected(ErrnoError("open", PathOf(name), errno));
  return fd;
}

Result<UniqueFd> WorkDir::OpenForReading(const std::string& name) const {
  // Never blocks on a FIFO, and only a plain file with no other name is read: a hard link
  // planted here would make someone else's file part of the video.
  UniqueFd fd(::openat(fd_.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return std::unexpected(ErrnoError("open", PathOf(name), errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return std::unexpected(ErrnoError("stat", PathOf(name), errno));
  if (!IsOwnPlainFile(st)) return Fail(PathOf(name) + " is not a plain file of its own");
  return fd;
}

bool IsOwnPlainFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

std::optional<struct stat> WorkDir::Status(const std::string& name) const {
  struct stat st {};
  if (::fstatat(fd_.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

void WorkDir::Remove(const std::string& name) const { ::unlinkat(fd_.Get(), name.c_str(), 0); }

}  // namespace brelvantis::engine
