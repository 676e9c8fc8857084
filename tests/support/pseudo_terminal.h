// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

namespace brelvantis::testing {

// A pseudo-terminal for a child to have as its controlling terminal (RunOptions::terminal),
// with the test on the other side as its user: what the child writes to the terminal is read
// here, and what the test writes is what the user typed. Throws when none can be had.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The terminal's device, for RunOptions::terminal.
  const std::string& Device() const { return device_; }
  // Reads what the terminal shows until it contains text or limit passes (which only guards
  // against a hung child); returns whether it does.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
  // Everything the terminal has shown so far, after reading what is there now.
  const std::string& Shown();
  // Types text on the terminal's keyboard.
  void Type(const std::string& text);
  // Whether the terminal echoes what is typed, as it does until a program turns that off.
  bool Echoes() const;

 private:
  void readAvailable(int waitMs);

  int master_ = -1;
  int deviceFd_ = -1;  // held open, so the terminal stays whole when the child ends
  std::string device_;
  std::string shown_;
};

}  // namespace brelvantis::testing
