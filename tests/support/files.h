// SPDX-License-Identifier: MIT
#pragma once

// Files and directories for tests: whole-file reads and writes, and a directory of a test's own.

#include <filesystem>
#include <string>

namespace brelvantis::testing {

// The bytes of the file at path. Throws std::runtime_error when it cannot be read, so a missing
// file fails the test with its name instead of comparing as empty.
std::string ReadFile(const std::filesystem::path& path);

// Makes path hold exactly bytes. Throws std::runtime_error when it cannot be written.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);

// A fresh directory under the system's temporary directory ("<prefix>-XXXXXX"), removed with
// everything in it when the object goes, even after a test took away its permissions.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "brelvantis-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace brelvantis::testing
