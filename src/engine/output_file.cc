// SPDX-License-Identifier: MIT
#include "engine/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/work_dir.h"

namespace brelvantis::engine {
namespace {

// Starting value of the limit in MaxOutputNameBytes: it stands when neither directory reports one,
// and a larger report never raises it.
constexpr long kUsualNameMax = 255;

// Returns -1 both when pathconf fails and when it reports no limit, so callers test only the sign.
long nameMaxOf(const std::string& dir) {
  long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? max : -1;
}

}  // namespace

std::size_t MaxOutputNameBytes(const std::string& outputDir, const std::string& workDir) {
  long limit = kUsualNameMax;
  // The working directory may not exist yet; its parent is on the same file system then.
  long work = nameMaxOf(workDir);
  if (work < 0) work = nameMaxOf(DirectoryOf(workDir));
  for (long max : {nameMaxOf(outputDir), work}) {
    if (max > 0) limit = std::min(limit, max);
  }
  // With directory limits of 255 and 143 and a longest suffix of 20 bytes, the name may take 123.
  return static_cast<std::size_t>(limit) - DiskNames::LongestSuffix();
}

std::string TemporaryOutputPath(const std::string& outputDir, const DiskNames& names) {
  std::string path = outputDir;
  if (!path.ends_with('/')) path += '/';
  path += names.TemporaryOutput();
  return path;
}

Result<void> CheckOutputWritable(const DiskNames& names, const std::string& temporary) {
  const std::string outPath = names.Output();
  struct stat st {};
  // stat follows links, so a link to a directory is refused too.
  if (::stat(outPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail("cannot write " + outPath + ": it is a directory");
  }
  // O_EXCL makes this probe succeed only on a file it created itself, so the unlink below can't
  // delete a join left to continue.
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Valid()) {
    fd.Close(temporary);
    ::unlink(temporary.c_str());
    return {};
  }
  if (errno != EEXIST) return std::unexpected(ErrnoError("create", temporary, errno));
  // A join to continue: its file must take more bytes.
  Result<UniqueFd> kept = OpenOwnOutput(temporary);
  if (!kept) return Forward(kept.error());
  return {};
}

Result<UniqueFd> OpenOwnOutput(const std::string& path) {
  // O_NONBLOCK keeps a FIFO at this path from hanging the open; the type is checked afterwards, on
  // the descriptor, so the file checked is the one returned.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return std::unexpected(ErrnoError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return std::unexpected(ErrnoError("stat", path, errno));
  if (!IsOwnPlainFile(st) || st.st_uid != ::geteuid()) {
    return Fail(path + " is not a plain file of our own");
  }
  return fd;
}

std::string DirectoryOf(const std::string& path) {
  // "a/b.mp4" gives "a", "/b.mp4" gives "/" and "b.mp4" gives ".".
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace brelvantis::engine
