// SPDX-License-Identifier: MIT
#include "support/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace brelvantis::testing {

// Opens both ends of a pseudo-terminal and plays the user on the master end. Output read there
// piles up in shown_, which is never trimmed, so WaitFor and Shown work on the whole history.
// Nothing reads in the background: output is collected only while one of those two runs.
PseudoTerminal::PseudoTerminal() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("pseudo-terminal: " + std::string(std::strerror(errno)));
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    throw std::runtime_error("ptsname: " + std::string(std::strerror(errno)));
  }
  device_ = name;
  // Not the controlling terminal of the test, and not passed on to the children.
  deviceFd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (deviceFd_ < 0) throw std::runtime_error(device_ + ": " + std::strerror(errno));
}

PseudoTerminal::~PseudoTerminal() {
  if (deviceFd_ >= 0) close(deviceFd_);
  if (master_ >= 0) close(master_);
}

// Only the first poll waits up to waitMs; after that it drains what is ready, in chunks of up to
// 4096 bytes.
void PseudoTerminal::readAvailable(int waitMs) {
  pollfd fd{master_, POLLIN, 0};
  while (poll(&fd, 1, waitMs) > 0 && (fd.revents & POLLIN) != 0) {
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    shown_.append(buffer, static_cast<std::size_t>(n));
    waitMs = 0;  // what is there now, without waiting again
  }
}

bool PseudoTerminal::WaitFor(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Searching before checking the clock lets text already shown succeed even with a limit of 0.
  while (shown_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    readAvailable(20);
  }
  return true;
}

const std::string& PseudoTerminal::Shown() {
  readAvailable(0);
  return shown_;
}

void PseudoTerminal::Type(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(master_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error("typing on the pseudo-terminal: " +
                               std::string(std::strerror(errno)));
    // A write may take only part: if 3 of 10 bytes go through, the next one offers the other 7.
    done += static_cast<std::size_t>(n);
  }
}

bool PseudoTerminal::Echoes() const {
  termios settings{};
  // The settings belong to the terminal, not to this descriptor, so a change the child makes shows
  // here.
  if (tcgetattr(deviceFd_, &settings) != 0) {
    throw std::runtime_error("tcgetattr: " + std::string(std::strerror(errno)));
  }
  return (settings.c_lflag & ECHO) != 0;
}

}  // namespace brelvantis::testing
