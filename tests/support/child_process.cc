// SPDX-License-Identifier: MIT
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/files.h"

namespace brelvantis::testing {
namespace {

// Starts a program with posix_spawn and follows it until it has been reaped. The constructor turns
// the arguments and environment into C arrays, routes the child's three standard streams and
// resets its signal state before spawning. Running() and Wait() both reap with waitpid and share
// reaped_ and wstatus_, so whichever sees the end first keeps the status for later calls. Once
// reaped_ is set no signal is sent, because the pid may by then belong to another process.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  // These pointers lead into the strings themselves, so the vector passed in must stay alive and
  // unchanged until posix_spawn returns.
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// A pipe filled to the brim; returns its write end (blocking again) and sets readEnd.
int fullPipe(int& readEnd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(strerror(errno)));
  readEnd = fds[0];
  // O_NONBLOCK belongs to the open pipe end, not to the descriptor number, so the child's dup2
  // copy would share it; the old flags are kept to undo it.
  const int flags = fcntl(fds[1], F_GETFL);
  fcntl(fds[1], F_SETFL, flags | O_NONBLOCK);
  const std::string chunk(4096, 'x');
  // Once no more fits, the non-blocking write fails with EAGAIN, which ends the loop.
  while (write(fds[1], chunk.data(), chunk.size()) > 0) {
  }
  // Back to blocking: the child's writes must wait, as they would on a real reader's pipe.
  fcntl(fds[1], F_SETFL, flags);
  return fds[1];
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options, const std::string& outputDir, Stdout stdoutTo,
                           const std::string& terminal)
    : outPath_(outputDir + "/stdout"), errPath_(outputDir + "/stderr"), stdoutTo_(stdoutTo) {
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argvStrings);
  std::vector<std::string> envStrings = ChildEnvironment(options);
  std::vector<char*> envp = pointers(envStrings);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  int pipeWriteEnd = -1;
  if (stdoutTo == Stdout::kFullPipe) {
    pipeWriteEnd = fullPipe(unreadPipe_);
    posix_spawn_file_actions_adddup2(&actions, pipeWriteEnd, STDOUT_FILENO);
  } else if (stdoutTo == Stdout::kPipe) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe: " + std::string(strerror(errno)));
    }
    outPipe_ = fds[0];
    pipeWriteEnd = fds[1];
    posix_spawn_file_actions_adddup2(&actions, pipeWriteEnd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!options.workingDir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  }
  // SIGINT and SIGTERM at their default action and no signal blocked, whatever this process
  // inherited (a background job gets SIGINT ignored), so a test can interrupt the child as a
  // terminal would. SIGPIPE too, which the test servers ignore in this process: a child whose
  // reader goes away meets it as it would under a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  SpawnInOwnSession(terminal, actions, flags);
  posix_spawnattr_setflags(&attributes, flags);
  const int error =
      posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (pipeWriteEnd >= 0) close(pipeWriteEnd);
  if (error != 0) throw std::runtime_error("spawn " + program + ": " + std::strerror(error));
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    Wait();
  }
  if (unreadPipe_ >= 0) close(unreadPipe_);
  CloseOut();
}

std::string ChildProcess::ReadOut(std::size_t bytes) {
  char buffer[4096];
  while (outPipe_ >= 0 && readOut_.size() < bytes) {
    const ssize_t n = read(outPipe_, buffer, sizeof buffer);
    if (n > 0) {
      readOut_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // the child closed it (ended), or it cannot be read
    }
  }
  return readOut_;
}

void ChildProcess::CloseOut() {
  if (outPipe_ < 0) return;
  close(outPipe_);
  outPipe_ = -1;
}

bool ChildProcess::Running() {
  if (reaped_) return false;
  pid_t done = waitpid(pid_, &wstatus_, WNOHANG);
  if (done == pid_) reaped_ = true;
  return !reaped_;
}

void ChildProcess::Kill(int signal) {
  if (!reaped_) kill(pid_, signal);
}

bool ChildProcess::WaitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    // One last check, since the child may have met the condition and ended just after the loop
    // tested it.
    if (!Running() || std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

ProcessResult ChildProcess::Wait() {
  // An open pipe is read to its end first, so a child writing to it never waits for a reader.
  if (outPipe_ >= 0) {
    ReadOut(std::string::npos);
    CloseOut();
  }
  while (!reaped_) {
    if (waitpid(pid_, &wstatus_, 0) == pid_) {
      reaped_ = true;
    } else if (errno != EINTR) {
      break;
    }
  }
  ProcessResult result;
  // Standard output that went to a pipe left no file.
  if (stdoutTo_ == Stdout::kPipe) {
    result.out = readOut_;
  } else if (unreadPipe_ < 0) {
    result.out = ReadFile(outPath_);
  }
  result.err = ReadFile(errPath_);
  if (WIFEXITED(wstatus_)) {
    result.status = WEXITSTATUS(wstatus_);
  } else if (WIFSIGNALED(wstatus_)) {
    result.termSignal = WTERMSIG(wstatus_);
    result.status = 128 + result.termSignal;
  }
  return result;
}

}  // namespace brelvantis::testing
