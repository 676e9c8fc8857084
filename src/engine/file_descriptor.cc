// SPDX-License-Identifier: MIT
#include "engine/file_descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace brelvantis::engine {
namespace {

std::string errnoText(int err) {
  char buffer[256];
  // The GNU strerror_r returns the text, in buffer or in a static table; thread-safe.
  return strerror_r(err, buffer, sizeof buffer);
}

}  // namespace

// The descriptor held before is closed first. Without the self-move check, that close would hit
// the very descriptor being kept.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::Release() { return std::exchange(fd_, -1); }

// A descriptor already released or closed counts as success. Release empties fd_ before the close,
// so the destructor cannot close the same number again after another open has reused it.
Result<void> UniqueFd::Close(const std::string& path) {
  if (fd_ < 0) return {};
  // Linux releases the descriptor even when close reports an error; never retry it.
  if (::close(Release()) != 0 && errno != EINTR)
    return std::unexpected(ErrnoError("close", path, errno));
  return {};
}

Error ErrnoError(std::string_view op, const std::string& path, int err) {
  return Error(std::string(op) + " " + path + ": " + errnoText(err));
}

std::vector<std::string> NamesIn(int dirFd) {
  std::vector<std::string> names;
  // Opening "." gives a read position of its own, so the listing starts at the top and leaves
  // dirFd's position alone.
  int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  // On success the stream owns fd and closedir closes it; on failure fd must be closed here.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  return WriteAll(fd, data, path, {});
}

Result<void> WriteAll(int fd, std::string_view data, const std::string& path,
                      const std::function<void()>& makeRoom) {
  // Set once for the whole call, so a second full disk is the error even if bytes were written in
  // between.
  bool triedAgain = false;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == ENOSPC || errno == EDQUOT) && makeRoom && !triedAgain) {
        makeRoom();
        triedAgain = true;
        continue;
      }
      return std::unexpected(ErrnoError("write", path, errno));
    }
    // A write may be short: if 4 of 10 bytes went out, the next turn writes the remaining 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> ReadAt(int fd, std::span<char> into, int64_t offset, const std::string& path) {
  while (!into.empty()) {
    ssize_t n = ::pread(fd, into.data(), into.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ErrnoError("read", path, errno));
    // At the end of the file pread keeps returning 0, so without this check the loop would never
    // finish.
    if (n == 0) return Fail("read " + path + ": the file ends early");
    into = into.subspan(static_cast<std::size_t>(n));
    // The offset moves with the span: after 60 of 100 bytes from 4096, the next read wants 40 from
    // 4156.
    offset += n;
  }
  return {};
}

}  // namespace brelvantis::engine
