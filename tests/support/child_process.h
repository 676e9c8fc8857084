// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace brelvantis::testing {

// A program started in the background, for tests that act on it while it runs (for example
// kill it in the middle of a download). Its standard output and error go to files, so a
// chatty child never blocks on a full pipe. Destroying a running child kills and reaps it.
class ChildProcess {
 public:
  enum class Stdout {
    kFile,  // the file "stdout" in outputDir
    // A pipe that is full from the start and that nobody reads, as when a pager's reader stops
    // scrolling: every write to it waits until the child ends. Wait() then gives out empty.
    kFullPipe,
    // A pipe that the test reads with ReadOut and may close with CloseOut, as a reader such as
    // head does when it has what it wants.
    kPipe,
  };

  // Starts program with args like RunBinary (same environment rules; options.timeout is not
  // used). outputDir receives the files "stdout" (unless stdoutTo says otherwise) and "stderr".
  // SIGINT, SIGTERM and SIGPIPE start at their default action, unblocked. A terminal device (a
  // PseudoTerminal's) becomes its controlling terminal; without one it has none. Throws when
  // it cannot start.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const RunOptions& options, const std::string& outputDir,
               Stdout stdoutTo = Stdout::kFile, const std::string& terminal = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Whether it is still running (reaps it when it has ended).
  bool Running();
  // Sends a signal.
  void Kill(int signal);
  // Checks condition every few milliseconds until it holds, the child ends or limit passes
  // (which only guards against a hung run); returns whether it held.
  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));
  // kPipe: reads standard output until at least bytes have come in all (or it ends), and
  // gives everything read so far.
  std::string ReadOut(std::size_t bytes);
  // kPipe: closes the reading end; the child's later writes to standard output fail (EPIPE,
  // or SIGPIPE unless it ignores that).
  void CloseOut();
  // Waits for the end and gives both outputs and the status, as RunBinary does. With kPipe, out
  // is what was read, all of it when the pipe was not closed.
  ProcessResult Wait();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int wstatus_ = 0;
  std::string outPath_;
  std::string errPath_;
  int unreadPipe_ = -1;  // the read end of a kFullPipe standard output, held until the end
  Stdout stdoutTo_;
  int outPipe_ = -1;     // the read end of a kPipe standard output while it is open
  std::string readOut_;  // what came through it
};

}  // namespace brelvantis::testing
