// SPDX-License-Identifier: MIT
#include "engine/output_leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "engine/file_descriptor.h"
#include "engine/output_file.h"
#include "engine/work_dir.h"

namespace brelvantis::engine {
namespace {

std::string baseNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<JoinedOutput> SettleTemporaryOutput(const DiskNames& names,
                                                  const std::string& ownPath,
                                                  const std::optional<JoinedOutput>& named,
                                                  std::size_t vouchedParts) {
  // The names are listed from the current directory, which is also where RemoveLeftover resolves a
  // bare name.
  for (const std::string& name : NamesIn(AT_FDCWD)) {
    if (names.IsOldTemporaryOutput(name)) RemoveLeftover(name);
  }
  std::optional<JoinedOutput> kept;
  // At least one vouched part is required because offsets.back() below needs a non-empty list;
  // vouchedParts must not exceed the number of offsets.
  if (named && named->output == ownPath && vouchedParts > 0) {
    JoinedOutput vouched{
        named->output,
        {named->offsets.begin(), named->offsets.begin() + static_cast<long>(vouchedParts)}};
    Result<UniqueFd> fd = OpenOwnOutput(ownPath);
    struct stat st {};
    // Each offset is the output's length after that part. With offsets 100, 250 and 400 and two
    // parts vouched, a 300-byte file is cut to 250, while a 200-byte one isn't kept.
    if (fd && ::fstat(fd->Get(), &st) == 0 && st.st_size >= vouched.offsets.back() &&
        ::ftruncate(fd->Get(), vouched.offsets.back()) == 0) {
      kept = std::move(vouched);
    }
  } else if (named && named->output != ownPath &&
             baseNameOf(named->output) == names.TemporaryOutput()) {
    // Left by a run in another directory: the parts in it are gone from the working
    // directory, so the output of this run cannot be made from it.
    RemoveLeftover(named->output);
  }
  // Also reached when the open, the size check or the truncation failed, so the join then starts
  // afresh.
  if (!kept) RemoveLeftover(ownPath);
  return kept;
}

void RemoveLeftover(const std::string& path) {
  struct stat st {};
  // A missing file is no error, and a failed unlink goes unreported.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

}  // namespace brelvantis::engine
