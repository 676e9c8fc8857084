// SPDX-License-Identifier: MIT
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

// Runs a child program and captures its two output streams and how it ended. RunBinary builds the
// argument and environment arrays, spawns the child with pipes on its standard output and error,
// closes its own write ends, drains both pipes under one deadline and then reaps the child. A
// failure before the child exists comes back as an ordinary result whose status is still -1 and
// whose err holds the reason. ChildEnvironment and SpawnInOwnSession supply the environment and
// the session set-up, and can be called on their own.
extern char** environ;

namespace brelvantis::testing {
namespace {

constexpr std::string_view kNeverInherited[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                                "HTTPS_PROXY", "all_proxy",  "ALL_PROXY",
                                                "no_proxy",    "NO_PROXY",   "NETRC"};

std::string_view variableName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The result points into the strings' own buffers, so the vector must outlive it and stay
// unchanged. The null at the end is the end mark that argv and envp need.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The error number is a parameter because posix_spawn returns its error, and because clean-up
// calls may have overwritten errno by now.
ProcessResult failure(const std::string& what, int error) {
  ProcessResult result;
  result.err = "run_binary: " + what + ": " + std::strerror(error);
  return result;
}

// Reads both pipes until both are closed, so a child filling one never blocks on the other.
// Returns false when the deadline passed first.
bool drain(int outFd, int errFd, ProcessResult& result,
           std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than one millisecond left already counts as passed.
    if (left.count() <= 0) return false;
    // Each wait is capped at one second: with 60000 ms left it polls for 1000, then works out the
    // rest again.
    const int ready = poll(fds, 2, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up without data has to reach the read
      // that returns 0 and ends this pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll skips negative descriptors
        --open;
      }
    }
  }
  return true;
}

}  // namespace

std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view name = variableName(*e);
    // The comparison is case-sensitive, hence both spellings of the proxy names in the list.
    const bool dropped = std::find(std::begin(kNeverInherited), std::end(kNeverInherited), name) !=
                         std::end(kNeverInherited);
    const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                      [&](const auto& kv) { return kv.first == name; });
    if (!dropped && !replaced) env.emplace_back(*e);
  }
  // These entries are not filtered, so a test can still set http_proxy on purpose.
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

void SpawnInOwnSession(const std::string& terminal, posix_spawn_file_actions_t& actions,
                       short& flags) {
  flags |= POSIX_SPAWN_SETSID;
  if (terminal.empty()) return;
  // The session is made before the file actions run, and a session leader without a
  // controlling terminal gets the first terminal it opens without O_NOCTTY. The descriptor
  // itself is closed again: the child's own standard streams stay what the caller made them.
  constexpr int kSpare = 63;
  posix_spawn_file_actions_addopen(&actions, kSpare, terminal.c_str(), O_RDWR, 0);
  posix_spawn_file_actions_addclose(&actions, kSpare);
}

ProcessResult RunBinary(const std::string& program, const std::vector<std::string>& args,
                        const RunOptions& options) {
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv = pointers(argvStrings);
  std::vector<std::string> envStrings = ChildEnvironment(options);
  std::vector<char*> envp = pointers(envStrings);

  // Close-on-exec, so children spawned by other threads at the same time do not keep these
  // pipes open and hold back their end of file.
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return failure("pipe", errno);
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    // Saved first, since close may change errno.
    const int error = errno;
    close(outPipe[0]);
    close(outPipe[1]);
    return failure("pipe", error);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copies made by dup2 are not close-on-exec, so they survive into the program while the
  // pipe's own descriptors close.
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  if (!options.workingDir.empty()) {
    // File actions run before the exec, so a relative program path is then looked up from
    // workingDir.
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = 0;
  SpawnInOwnSession("", actions, flags);
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = 0;
  const int spawnError =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While this process holds a write end, drain would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawnError != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return failure("spawn " + program, spawnError);
  }

  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  if (!drain(outPipe[0], errPipe[0], result, deadline)) {
    // What was read before the kill stays in result.
    result.timedOut = true;
    kill(pid, SIGKILL);
  }
  close(outPipe[0]);
  close(errPipe[0]);

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.termSignal = WTERMSIG(wstatus);
    // For example, a child ended by SIGKILL (9) gets status 137.
    result.status = 128 + result.termSignal;
  }
  return result;
}

}  // namespace brelvantis::testing
