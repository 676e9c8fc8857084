// SPDX-License-Identifier: MIT
#include "cli/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "cli/interrupt.h"

namespace brelvantis::cli {
namespace {

// The terminal whose echo is off, and its settings before, for the signal exit to put back.
int quietTerminal = -1;
termios savedSettings{};
std::atomic<bool> echoOff{false};

// Async-signal-safe: it may run on the signal watcher while the prompt waits for a line.
void restoreEcho() {
  if (echoOff.exchange(false)) tcsetattr(quietTerminal, TCSAFLUSH, &savedSettings);
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a prompt that cannot be shown still gets its answer read
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One line from fd, without its end; what came before the end of the input when there is none.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n' || c == '\r') return line;
    line += c;
  }
}

}  // namespace

std::optional<std::string> PromptPassword(std::string_view prompt) {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios settings{};
  if (tcgetattr(tty, &settings) != 0) {
    close(tty);
    return std::nullopt;
  }
  quietTerminal = tty;
  savedSettings = settings;
  SetSignalExitHook(restoreEcho);
  termios silent = settings;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  // Set before the change, so that a signal just after it finds something to undo.
  echoOff.store(true);
  // What was typed before the prompt was not meant for it; flushed, it is never taken.
  if (tcsetattr(tty, TCSAFLUSH, &silent) != 0) {
    // A password is never asked for where it would be shown as it is typed.
    restoreEcho();
    SetSignalExitHook(nullptr);
    close(tty);
    return std::nullopt;
  }
  writeAll(tty, prompt);
  std::string line = readLine(tty);
  restoreEcho();
  SetSignalExitHook(nullptr);
  // The Enter that ended the line was not echoed.
  writeAll(tty, "\n");
  close(tty);
  return line;
}

}  // namespace brelvantis::cli
