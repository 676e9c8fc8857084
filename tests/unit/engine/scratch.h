// SPDX-License-Identifier: MIT
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "engine/plain_client.h"
#include "http/client.h"

namespace brelvantis::engine::testing {

// A fresh directory for one test, made the current directory while it lives: Download writes
// its output file there. The working directory for parts is "<root>/work".
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/engine-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::current_path(oldCwd_, ignored);
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Root() const { return root_; }
  std::string Work() const { return root_ + "/work"; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
  std::filesystem::path oldCwd_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The engine's client settings, with the low-speed window cut to a few seconds so a stalled
// segment fails within the test.
inline http::ClientOptions FastFailingOptions() {
  http::ClientOptions options = PlainClientOptions();
  options.stallLimits.lowSpeedSeconds = 2;
  return options;
}

}  // namespace brelvantis::engine::testing
