// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

// A file descriptor owned, and the POSIX calls on descriptors that the engine's files (parts,
// record, lock, output) share: their error texts name the call, the path and errno's text.
namespace brelvantis::engine {

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  // Closes now, so a failure (a write the file system could not keep) is seen.
  Result<void> Close(const std::string& path);

 private:
  int fd_ = -1;
};

// "<op> <path>: <text of errno>".
Error ErrnoError(std::string_view op, const std::string& path, int err);

// The names in the directory open at dirFd ("." and ".." left out); empty when it cannot be
// read. The descriptor stays open and its own.
std::vector<std::string> NamesIn(int dirFd);

// Writes all of data to fd; path is for the error text.
Result<void> WriteAll(int fd, std::string_view data, const std::string& path);
// The same, but when the disk is full (ENOSPC, EDQUOT) makeRoom is called, and the write that
// failed is tried once more: a disk still full then is the error.
Result<void> WriteAll(int fd, std::string_view data, const std::string& path,
                      const std::function<void()>& makeRoom);
// Reads exactly into.size() bytes from offset of fd; a file that ends first is an error.
Result<void> ReadAt(int fd, std::span<char> into, int64_t offset, const std::string& path);

}  // namespace brelvantis::engine
