// SPDX-License-Identifier: MIT
#include "cli/progress_line.h"

#include <cstdio>
#include <string>
#include <utility>

#include "cli/byte_text.h"

namespace brelvantis::cli {
namespace {

constexpr int kProgBarLen = 30;

std::string padLeft(std::string text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

}  // namespace

ProgressLine::ProgressLine(int64_t videoSize, std::ostream& out, Now now)
    : lastTime_(now()),
      videoSize_(videoSize),
      bytesStrLen_(static_cast<int>(formatThousands(videoSize).size())),
      out_(out),
      now_(std::move(now)) {}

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

  // A size of 0 gives no finite fraction; the line then stays at 0 % with an empty bar
  // rather than printing "nan" or "inf".
  const float percent =
      videoSize_ > 0 ? static_cast<float>(progress_) / static_cast<float>(videoSize_) : 0.0f;

  const Clock::time_point newTime = now_();
  const double elapsed = std::chrono::duration<double>(newTime - lastTime_).count();
  if (elapsed >= 0.5) {
    rate_ = static_cast<double>(bytesSinceLastTime_) / elapsed;
    lastTime_ = newTime;
    bytesSinceLastTime_ = 0;
  }

  char percentText[32];
  const float hundredths = percent * 100.0f;  // a float product, as the bar's test is
  std::snprintf(percentText, sizeof percentText, "%.2f", static_cast<double>(hundredths));

  std::string progBar = "[";
  for (int i = 0; i < kProgBarLen; ++i) {
    if (static_cast<float>(i) < static_cast<float>(kProgBarLen) * percent) {
      if (progBar.back() == '>') progBar.back() = '=';
      progBar += '>';
    } else {
      progBar += ' ';
    }
  }
  progBar += ']';

  // A rate is never negative in a real download; the guard keeps the conversion defined.
  const uint64_t rateBytes = rate_ > 0 ? static_cast<uint64_t>(rate_) : 0;

  out_ << '\r' << padLeft(percentText, 6) << "% " << progBar << ' '
       << padLeft(formatThousands(progress_), static_cast<size_t>(bytesStrLen_)) << ' '
       << padLeft(formatByteSize(rateBytes), 10) << "/s" << std::flush;
}

}  // namespace brelvantis::cli
