// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace brelvantis::cli {

// One progress line's text (without the "\r" that redraws it) for done bytes of total at
// bytesPerSecond: the percentage with two decimals, a bar of 30 cells whose filled part ends
// in ">", done with thousands separators as wide as the total's, and the rate in decimal units
// ("1.2 MB/s"). A total of 0 or below shows 0 % and an empty bar; a negative rate shows as 0.
std::string FormatProgressLine(int64_t done, int64_t total, double bytesPerSecond);

// The download's progress line, redrawn in place on every report of written bytes:
// "\r 50.00% [==============>               ] 12,345,678     1.2 MB/s" (FormatProgressLine).
// The transfer rate is recomputed at most every half second. Safe to report from many threads
// at once: each report's update and its printed line are one step, under one lock.
//
// A report never waits for the output: while the output would not take the line at once (a
// pipe nobody reads, a stopped terminal) the redraw is skipped, and the next one that goes
// through carries the current count. A worker stuck in a write would hold every other worker
// at this line's lock, out of reach of a stop request. Once a write to the output has failed
// (the stream is no longer good), nothing more is drawn.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  // Whether the output would take a line now without waiting.
  using TakesLine = std::function<bool()>;

  // Draws on out, with the time from now; takesLine unset means out always takes a line.
  // videoSize is the whole download's size in bytes. The rate is measured from the moment of
  // construction, so build this just before the download starts.
  ProgressLine(int64_t videoSize, std::ostream& out, Now now, TakesLine takesLine = {});

  // Adds bytes to the progress and redraws the line (no line end).
  void onBytesWritten(int32_t bytes);

  // A callable for the download engine that reports to this line; it must not outlive it.
  std::function<void(int32_t)> Callback();

  // Bytes reported so far.
  int64_t progress() const;

 private:
  mutable std::mutex mutex_;  // guards everything below and the printing of a line
  int64_t progress_ = 0;
  int64_t bytesSinceLastTime_ = 0;
  Clock::time_point lastTime_;
  double rate_ = 0;  // bytes per second as of the last update
  const int64_t videoSize_;
  std::string line_;  // the line being drawn, kept so its storage is reused
  std::ostream& out_;
  const Now now_;
  const TakesLine takesLine_;
};

// Whether a write of one progress line to fd would go through without waiting: false while a
// pipe is full or a terminal is stopped. A descriptor whose write would fail at once (a pipe
// without reader) counts as taking it, so the write reports its failure as it would anyway.
bool TakesLineWithoutWaiting(int fd);

}  // namespace brelvantis::cli
