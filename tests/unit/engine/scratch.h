// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

#include "engine/plain_client.h"
#include "http/client.h"
#include "support/files.h"

namespace brelvantis::engine::testing {

using brelvantis::testing::ReadFile;
using brelvantis::testing::WriteFile;

// A fresh directory for one test, made the current directory while it lives: Download writes
// its output file there. The working directory for parts is "<root>/work".
class ScratchDir {
 public:
  ScratchDir() : dir_("engine-test"), root_(dir_.Path().string()) {
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::current_path(oldCwd_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Root() const { return root_; }
  std::string Work() const { return root_ + "/work"; }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

 private:
  brelvantis::testing::TempDir dir_;
  std::string root_;
  std::filesystem::path oldCwd_;
};

// The engine's client settings, with the low-speed window cut to a few seconds so a stalled
// segment fails within the test.
inline http::ClientOptions FastFailingOptions() {
  http::ClientOptions options = PlainClientOptions();
  options.stallLimits.lowSpeedSeconds = 2;
  return options;
}

}  // namespace brelvantis::engine::testing
