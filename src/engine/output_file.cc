// SPDX-License-Identifier: MIT
#include "engine/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

namespace brelvantis::engine {
namespace {

constexpr long kUsualNameMax = 255;

long nameMaxOf(const std::string& dir) {
  long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? max : -1;
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates a temporary output with a random tag, new, with the usual permissions for a created
// file.
Result<std::pair<uniqueFd, std::string>> createTemporary(const DiskNames& names) {
  std::random_device seed;
  std::mt19937 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "%06x", static_cast<unsigned>(random() & 0xffffff));
    std::string path = names.TemporaryOutput(tag);
    uniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.Valid()) return std::make_pair(std::move(fd), std::move(path));
    if (errno != EEXIST) return std::unexpected(ErrnoError("create", path, errno));
  }
  return Fail("create " + names.TemporaryOutput("*") + ": no free name");
}

// Makes a finished rename last; a file system that cannot sync a directory still renamed.
void syncDirectory(const std::string& dir) {
  uniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());
}

}  // namespace

std::size_t MaxOutputNameBytes(const std::string& workDir) {
  long limit = kUsualNameMax;
  // The working directory may not exist yet; its parent is on the same file system then.
  long work = nameMaxOf(workDir);
  if (work < 0) work = nameMaxOf(directoryOf(workDir));
  for (long max : {nameMaxOf("."), work}) {
    if (max > 0) limit = std::min(limit, max);
  }
  return static_cast<std::size_t>(limit) - DiskNames::LongestSuffix();
}

Result<void> CheckOutputWritable(const DiskNames& names) {
  const std::string outPath = names.Output();
  struct stat st {};
  if (::stat(outPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail("cannot write " + outPath + ": it is a directory");
  }
  Result<std::pair<uniqueFd, std::string>> probe = createTemporary(names);
  if (!probe) return Forward(probe.error());
  probe->first.Close(probe->second);
  ::unlink(probe->second.c_str());
  return {};
}

Result<void> JoinParts(const workDir& dir, const std::vector<std::string>& parts,
                       const DiskNames& names) {
  const std::string outPath = names.Output();
  Result<std::pair<uniqueFd, std::string>> created = createTemporary(names);
  if (!created) return Forward(created.error());
  auto& [out, temporary] = *created;
  auto failed = [&](const Error& error) -> Result<void> {
    out.Close(temporary);
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  };
  for (const std::string& part : parts) {
    std::string partPath = dir.PathOf(part);
    Result<uniqueFd> in = dir.OpenForReading(part);
    if (!in) return failed(in.error());
    Result<void> copied = CopyAll(in->Get(), partPath, out.Get(), temporary);
    if (!copied) return failed(copied.error());
    in->Close(partPath);  // read-only: nothing can be lost
    // Deleted as soon as it is in, so the disk never needs room for the video twice.
    dir.Remove(part);
  }
  if (::fsync(out.Get()) != 0) return failed(ErrnoError("sync", temporary, errno));
  Result<void> closed = out.Close(temporary);
  if (!closed) return failed(closed.error());
  if (::rename(temporary.c_str(), outPath.c_str()) != 0) {
    return failed(ErrnoError("rename " + temporary + " to", outPath, errno));
  }
  syncDirectory(directoryOf(outPath));
  return {};
}

}  // namespace brelvantis::engine
