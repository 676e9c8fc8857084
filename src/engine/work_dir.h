// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "engine/file_descriptor.h"

namespace brelvantis::engine {

// The directory part files live in, opened once. It is ours alone: created with mode 0700,
// and refused when it is a symbolic link, not a directory, owned by someone else, or open to
// group or others, so no other user can plant a link where a part is written. Parts are
// opened relative to it and never through a symbolic link.
class WorkDir {
 public:
  static Result<WorkDir> Open(const std::string& path);
  // Open(shared), or, when what is at shared is not ours (whatever it is), Open(fallback),
  // after making the directories above fallback that are missing (mode 0700): one user who
  // took the shared name first must not keep every other user of the machine from
  // downloading, and a name of our own that nobody else can guess is one they cannot take
  // first. Any other refusal of shared (ours, but not a private directory) is the error, and
  // so is every refusal of fallback. fallback is nullopt when there is none to go to.
  static Result<WorkDir> OpenOrFallback(const std::string& shared,
                                        const std::optional<std::string>& fallback);

  const std::string& Path() const { return path_; }
  int Fd() const { return fd_.Get(); }
  std::string PathOf(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Creates the part for writing, replacing whatever was at its name; extraFlags (O_APPEND)
  // are added to the open.
  Result<UniqueFd> Create(const std::string& name, int extraFlags = 0) const;
  // Opens a plain file with a single name for reading; anything else is refused.
  Result<UniqueFd> OpenForReading(const std::string& name) const;
  // Status of what is at name (a link is not followed); nullopt when nothing can be read.
  std::optional<struct stat> Status(const std::string& name) const;
  // Deletes the part; a failure leaves it for the next run to overwrite or reuse.
  void Remove(const std::string& name) const;

 private:
  WorkDir(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
};

// A regular file with no second name: what a part, once written, must be.
bool IsOwnPlainFile(const struct stat& st);

}  // namespace brelvantis::engine
