// SPDX-License-Identifier: MIT
#include "support/run_binary.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace brelvantis::testing {
namespace {

// Runs small /bin/sh scripts through RunBinary and checks what comes back in ProcessResult: both
// streams, exit status, signal and timeout. The scripts make the child itself print its directory
// and environment, so those checks cover what really reached it. The last test calls RunBinary
// directly, because a shell would start even if its command were missing.
ProcessResult shell(const std::string& script, const RunOptions& options = {}) {
  return RunBinary("/bin/sh", {"-c", script}, options);
}

TEST(RunBinary, SeparatesStreamsAndKeepsExitStatus) {
  const ProcessResult run = shell("printf 'out'; printf 'err' >&2; exit 3");
  EXPECT_EQ(run.out, "out");
  EXPECT_EQ(run.err, "err");
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.termSignal, 0);
}

// Each stream holds more than a pipe buffer, so reading one at a time would block the child.
TEST(RunBinary, ReadsLargeOutputOnBothStreams) {
  const ProcessResult run = shell(
      "i=0; while [ $i -lt 4000 ]; do echo 0123456789012345678901234567890123456789; "
      "echo abcdefghijabcdefghijabcdefghijabcdefghij >&2; i=$((i+1)); done");
  EXPECT_EQ(run.status, 0);
  // Each line is 40 characters plus a newline, so 4000 lines give 164000 bytes per stream.
  EXPECT_EQ(run.out.size(), 4000u * 41);
  EXPECT_EQ(run.err.size(), 4000u * 41);
}

TEST(RunBinary, ChildGetsWorkingDirectoryAndEnvironment) {
  const std::string dir = std::filesystem::temp_directory_path().string();
  const ProcessResult run =
      shell("pwd; echo \"$RUN_BINARY_TEST\"", RunOptions{{{"RUN_BINARY_TEST", "a b"}}, dir});
  // The temporary directory may be a symlink, so the expected path is resolved first.
  EXPECT_EQ(run.out, std::filesystem::canonical(dir).string() + "\na b\n");
}

// A proxy set where the tests run must not send the program anywhere it was not pointed at.
TEST(RunBinary, DropsInheritedProxyButKeepsGivenOne) {
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  const ProcessResult plain = shell("echo \"[$http_proxy][$HTTPS_PROXY]\"");
  const ProcessResult given =
      shell("echo \"[$http_proxy]\"", RunOptions{{{"http_proxy", "http://127.0.0.1:9"}}, ""});
  // Cleared before the checks so that later tests in this process do not inherit the values.
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  EXPECT_EQ(plain.out, "[][]\n");
  EXPECT_EQ(given.out, "[http://127.0.0.1:9]\n");
}

TEST(RunBinary, ReportsSignalAndTimeout) {
  const ProcessResult killed = shell("kill -TERM $$");
  EXPECT_EQ(killed.termSignal, 15);
  // A death by signal also sets status, in the shell's manner: 128 + 15 = 143.
  EXPECT_EQ(killed.status, 128 + 15);

  // With exec, sleep replaces the shell, so no separate sleep process can outlive the kill and
  // hold the pipes open.
  const ProcessResult hung =
      shell("exec sleep 30", RunOptions{{}, "", std::chrono::milliseconds(200)});
  EXPECT_TRUE(hung.timedOut);
  EXPECT_EQ(hung.termSignal, 9);
}

TEST(RunBinary, MissingProgramIsReported) {
  const ProcessResult run = RunBinary("/nonexistent/program", {});
  // No real exit status is negative, so -1 cannot be confused with one.
  EXPECT_EQ(run.status, -1);
  EXPECT_NE(run.err.find("No such file"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace brelvantis::testing
