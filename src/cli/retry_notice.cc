// SPDX-License-Identifier: MIT
#include "cli/retry_notice.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "cli/fatal.h"
#include "cli/terminal_text.h"

namespace brelvantis::cli {
namespace {

// " in 0.5 s (try 2 of 4)": the wait in seconds with one decimal.
std::string waitAndTry(const http::RetryStep& step) {
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f", std::chrono::duration<double>(step.wait).count());
  return std::string(" in ")
      .append(seconds)
      .append(" s (try ")
      .append(std::to_string(step.number))
      .append(" of ")
      .append(std::to_string(step.total))
      .append(")");
}

}  // namespace

std::string RetryMessage(const http::RetryNotice& notice) {
  std::string message = "retrying ";
  message.append(notice.method).append(" ").append(notice.url).append(waitAndTry(notice.step));
  message.append(": ");
  if (notice.status != 0) return message.append(std::to_string(notice.status));
  if (notice.failure != nullptr) message.append(notice.failure->message());
  return message;
}

std::string RetryRoundMessage(const http::RetryRoundNotice& notice) {
  std::string message = "retrying ";
  return message.append(std::to_string(notice.requests))
      .append(" ")
      .append(notice.method)
      .append(" requests")
      .append(waitAndTry(notice.step));
}

http::RetryPolicy ToldRetryPolicy(int32_t retries, std::ostream& err) {
  // Workers tell their waits at the same time: one line is written whole before the next.
  auto lock = std::make_shared<std::mutex>();
  const auto write = [lock, &err](const std::string& message) {
    const std::string line = FatalLine(std::chrono::system_clock::now(), TerminalSafe(message));
    const std::lock_guard held(*lock);
    err << line << std::flush;
  };
  return http::RetryPolicy{
      .retries = retries,
      .onRetry = [write](const http::RetryNotice& notice) { write(RetryMessage(notice)); },
      .onRetryRound =
          [write](const http::RetryRoundNotice& notice) { write(RetryRoundMessage(notice)); },
  };
}

}  // namespace brelvantis::cli
