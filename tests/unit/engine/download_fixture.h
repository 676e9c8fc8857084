// SPDX-License-Identifier: MIT
#pragma once

// What the download tests share: a scratch directory, a CDN replica and a progress recorder.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/disk_names.h"
#include "engine/m3u8.h"
#include "support/cdn_replica.h"
#include "support/replica_server.h"
#include "unit/engine/scratch.h"

namespace brelvantis::engine::testing {

using brelvantis::testing::CdnReplica;
using brelvantis::testing::ReplicaServer;
namespace fs = std::filesystem;

// The names in dir, sorted.
inline std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Copies everything under from (but into) to, as a kill at this instant would leave it. Joined
// parts are deleted on other threads while it copies: one that is gone before it is copied is
// gone at the kill too.
inline void Snapshot(const fs::path& from, const fs::path& into) {
  fs::create_directory(into);
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.path() == into) continue;
    const fs::path target = into / entry.path().filename();
    if (!entry.is_directory()) {
      fs::copy(entry.path(), target, fs::copy_options::copy_symlinks);
      continue;
    }
    fs::create_directory(target, entry.path());  // with its mode
    for (const auto& inner : fs::directory_iterator(entry.path())) {
      std::error_code vanished;
      fs::copy(inner.path(), target / inner.path().filename(),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks, vanished);
      if (vanished && vanished != std::errc::no_such_file_or_directory) {
        throw fs::filesystem_error("snapshot", inner.path(), vanished);
      }
    }
  }
}
inline void Restore(const fs::path& from, const fs::path& into) {
  for (const auto& entry : fs::directory_iterator(into)) {
    if (entry.path() != from) fs::remove_all(entry.path());
  }
  for (const auto& entry : fs::directory_iterator(from)) {
    fs::copy(entry.path(), into / entry.path().filename(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  fs::remove_all(from);
}

// Records what the engine reports, from any number of workers at once.
struct Progress {
  std::atomic<int64_t> sum{0};
  std::atomic<int64_t> calls{0};
  std::atomic<int32_t> largest{0};
  std::function<void(int32_t)> Callback() {
    return [this](int32_t n) {
      sum += n;
      ++calls;
      int32_t seen = largest.load();
      while (n > seen && !largest.compare_exchange_weak(seen, n)) {
      }
    };
  }
};

// The files a download of the output name name puts on disk. Names inside the working
// directory do not depend on where it is.
inline std::string OutputName(const std::string& name) { return DiskNames({}, name).Output(); }
inline std::string PartName(const std::string& name, std::size_t index) {
  return DiskNames({}, name).Part(static_cast<int32_t>(index));
}
inline std::string RecordName(const std::string& name) { return DiskNames({}, name).Record(); }
inline std::string LockName(const std::string& name) { return DiskNames({}, name).Lock(); }
// Beside the output, in the current directory, for parts in workDir.
inline std::string TemporaryName(const std::string& workDir, const std::string& name) {
  return DiskNames(workDir, name).TemporaryOutput();
}

class DownloadTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
  ReplicaServer server;
  http::Client client{PlainClientOptions()};
  std::unique_ptr<CdnReplica> cdn;  // after server: goes first, releasing stalled replies

  void Serve(const std::vector<std::size_t>& sizes) {
    cdn = std::make_unique<CdnReplica>(server, CdnReplica::Segments(sizes));
  }
  std::shared_ptr<M3u8> Playlist(http::Client& with) {
    Result<std::shared_ptr<M3u8>> m3u8 = New(with, cdn->PlaylistUrl());
    if (!m3u8) throw std::runtime_error(m3u8.error().message());
    return *m3u8;
  }
  std::shared_ptr<M3u8> Playlist() { return Playlist(client); }
  Result<void> Download(const std::string& name, int32_t threads, Progress& progress) {
    return Playlist()->Download(scratch.Root(), name, threads, progress.Callback(), scratch.Work());
  }
  std::string Part(const std::string& name, std::size_t index) const {
    return scratch.Work() + "/" + PartName(name, index);
  }
  std::vector<std::string> WorkFiles() const { return FilesIn(scratch.Work()); }
  // The temporary output of a download with its parts in scratch.Work().
  std::string TemporaryName(const std::string& name) const {
    return testing::TemporaryName(scratch.Work(), name);
  }
  // Downloads m3u8 while the process may hold at most maxFiles descriptors.
  Result<void> DownloadUnderFileLimit(M3u8& m3u8, const std::string& name, int32_t threads,
                                      Progress& progress, rlim_t maxFiles) {
    struct rlimit saved {};
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0) throw std::runtime_error("getrlimit failed");
    struct rlimit low = saved;
    low.rlim_cur = maxFiles;
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) throw std::runtime_error("setrlimit failed");
    Result<void> done =
        m3u8.Download(scratch.Root(), name, threads, progress.Callback(), scratch.Work());
    setrlimit(RLIMIT_NOFILE, &saved);
    return done;
  }
};

}  // namespace brelvantis::engine::testing
