// SPDX-License-Identifier: MIT
#include "cli/progress_line.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "cli/byte_text.h"

namespace brelvantis::cli {
namespace {

constexpr int kProgBarLen = 30;

// Appends text to line, after enough spaces to make it at least width characters.
void appendPadded(std::string& line, std::string_view text, size_t width) {
  if (text.size() < width) line.append(width - text.size(), ' ');
  line.append(text);
}

}  // namespace

std::string FormatProgressLine(int64_t done, int64_t total, double bytesPerSecond) {
  // A size of 0 gives no finite fraction; the line then stays at 0 % with an empty bar
  // rather than printing "nan" or "inf".
  const float fraction = total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 0.0f;

  char percentText[32];
  const float hundredths = fraction * 100.0f;  // a float product, as the bar's test is
  const int printed =
      std::snprintf(percentText, sizeof percentText, "%.2f", static_cast<double>(hundredths));
  const std::string_view percentStr(
      percentText, std::min(static_cast<size_t>(std::max(printed, 0)), sizeof percentText - 1));

  // A rate is never negative in a real download; the guard keeps the conversion defined.
  const uint64_t rateBytes = bytesPerSecond > 0 ? static_cast<uint64_t>(bytesPerSecond) : 0;

  std::string line;
  appendPadded(line, percentStr, 6);
  line += "% [";
  for (int i = 0; i < kProgBarLen; ++i) {
    if (static_cast<float>(i) < static_cast<float>(kProgBarLen) * fraction) {
      if (line.back() == '>') line.back() = '=';
      line += '>';
    } else {
      line += ' ';
    }
  }
  line += "] ";
  // As wide as the total, so the fields after it stay in place while the count grows.
  appendPadded(line, formatThousands(done), formatThousands(total).size());
  line += ' ';
  appendPadded(line, formatByteSize(rateBytes), 10);
  line += "/s";
  return line;
}

bool TakesLineWithoutWaiting(int fd) {
  pollfd polled{.fd = fd, .events = POLLOUT, .revents = 0};
  // A poll that fails says nothing about the output: draw, as without the check.
  if (::poll(&polled, 1, 0) < 0) return true;
  return (polled.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

ProgressLine::ProgressLine(int64_t videoSize, std::ostream& out, Now now, TakesLine takesLine)
    : lastTime_(now()),
      videoSize_(videoSize),
      out_(out),
      now_(std::move(now)),
      takesLine_(std::move(takesLine)) {}

std::function<void(int32_t)> ProgressLine::Callback() {
  return [this](int32_t bytes) { onBytesWritten(bytes); };
}

int64_t ProgressLine::progress() const {
  const std::lock_guard lock(mutex_);
  return progress_;
}

void ProgressLine::onBytesWritten(int32_t bytes) {
  const std::lock_guard lock(mutex_);
  progress_ += bytes;
  bytesSinceLastTime_ += bytes;

  const Clock::time_point newTime = now_();
  const double elapsed = std::chrono::duration<double>(newTime - lastTime_).count();
  if (elapsed >= 0.5) {
    rate_ = static_cast<double>(bytesSinceLastTime_) / elapsed;
    lastTime_ = newTime;
    bytesSinceLastTime_ = 0;
  }

  // The count and the rate are kept either way; only the drawing waits for a later report.
  // Checked under the lock, so no other report's write comes between the check and ours. An
  // output whose write failed once (its reader went away) is drawn on no more.
  if (!out_.good() || (takesLine_ && !takesLine_())) return;

  // Rendered and written under the lock, in one write: lines never interleave, and they reach
  // the output in the order of the counts they show.
  line_.assign(1, '\r');
  line_ += FormatProgressLine(progress_, videoSize_, rate_);
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  out_.flush();
}

}  // namespace brelvantis::cli
