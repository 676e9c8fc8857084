// SPDX-License-Identifier: MIT
#include "http/retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>

#include "core/blanks.h"
#include "core/decimal.h"
#include "http/client.h"
#include "http/url.h"

namespace brelvantis::http {
namespace {

using std::chrono::milliseconds;

// The wait before try again number tries + 1: first, doubled per earlier try, at most longest,
// less up to a quarter of it at random.
milliseconds backoff(const RetryWaits& waits, int32_t tries) {
  milliseconds wait = waits.first;
  // Doubling ends once longest is reached, so a large tries cannot overflow. With 500 ms and 10 s,
  // tries 0 gives 500 ms; tries 5 gets to 16 s, which the next line cuts to 10 s.
  for (int32_t i = 0; i < tries && wait < waits.longest; ++i) wait *= 2;
  wait = std::min(wait, waits.longest);
  // One generator per thread, seeded at its first use, needs no lock.
  thread_local std::minstd_rand random{std::random_device{}()};
  // At 10000 ms the spread is 0 to 2500, so the result lies between 7500 and 10000 ms.
  std::uniform_int_distribution<milliseconds::rep> spread(0, wait.count() / 4);
  return wait - milliseconds(spread(random));
}

}  // namespace

const Error& Transient() {
  static const Error kind("transient failure");
  return kind;
}

bool IsTransientStatus(long status) {
  switch (status) {
    case 408:
    case 429:
    case 500:
    case 502:
    case 503:
    case 504:
      return true;
    default:
      return false;
  }
}

std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now) {
  value = TrimBlanks(value);
  if (value.empty()) return std::nullopt;
  std::expected<int64_t, NumberError> delay = ParseDigits<int64_t>(value);
  if (delay || delay.error() == NumberError::kRange) {
    // Too many digits to count is a wait longer than any that is honoured.
    return std::chrono::seconds(delay ? *delay : std::numeric_limits<int32_t>::max());
  }
  const std::string text(value);
  const time_t when = curl_getdate(text.c_str(), nullptr);
  if (when == -1) return std::nullopt;
  const auto until = std::chrono::system_clock::from_time_t(when) - now;
  // Rounded up: a date a fraction of a second away is still a wait.
  auto seconds = std::chrono::ceil<std::chrono::seconds>(until);
  return std::max(seconds, std::chrono::seconds(0));
}

bool SleepUnlessStopped(milliseconds wait, const std::stop_token& stop) {
  // Nothing notifies this local pair: only the time running out or a stop request ends the wait.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // wait_for with a stop token returns as soon as stop is requested, whoever requests it.
  woken.wait_for(lock, stop, wait, [] { return false; });
  return !stop.stop_requested();
}

bool Retrier::WouldRetry(const Error& failure, const Response* refused) const {
  // Cancellation is tested first, so a stopped request is not tried again even when refused has a
  // transient status.
  if (failure.Is(Cancelled()) || tries_ >= policy_.retries) return false;
  return failure.Is(Transient()) || (refused != nullptr && IsTransientStatus(refused->status));
}

Result<bool> Retrier::Again(const Error& failure, const Response* refused,
                            const BeforeWait& beforeWait) {
  if (!WouldRetry(failure, refused)) return false;
  return waitFor(failure.message(), refused, beforeWait);
}

Result<bool> Retrier::Again(const Response& reply, const BeforeWait& beforeWait) {
  if (!WouldRetry(reply)) return false;
  return waitFor(
      "got status code " + std::to_string(reply.status) + " from " + RedactUrl(reply.url), &reply,
      beforeWait);
}

Result<bool> Retrier::waitFor(const std::string& what, const Response* reply,
                              const BeforeWait& beforeWait) {
  const RetryWaits& waits = policy_.waits;
  milliseconds wait = backoff(waits, tries_);
  if (reply != nullptr) {
    if (std::optional<std::string> header = reply->Header("Retry-After")) {
      if (std::optional<std::chrono::seconds> asked =
              ParseRetryAfter(*header, std::chrono::system_clock::now())) {
        if (*asked > waits.longestRetryAfter) {
          return Fail(what + "; not tried again: the server asks to wait " +
                      std::to_string(asked->count()) + " s, more than the " +
                      std::to_string(waits.longestRetryAfter.count()) + " s that are waited");
        }
        wait = *asked;
      }
    }
  }
  ++tries_;
  // The try after the first is number 2.
  if (beforeWait) beforeWait(RetryStep{wait, tries_ + 1, policy_.retries + 1});
  const bool waited = waits.sleep ? waits.sleep(wait, stop_) : SleepUnlessStopped(wait, stop_);
  if (!waited) return std::unexpected(Error(what + "; stopped before trying again", Cancelled()));
  return true;
}

Result<Response> GetWithRetries(Client& client, const std::string& url, const BodyHandler& body,
                                const RetryPolicy& policy, std::stop_token stop,
                                const std::function<void()>& onRetry) {
  RetriedRequest<Response> request{
      .method = "GET",
      .url = url,
      .attempt =
          [&](const Retrier& retrier) {
            BodyHandler each = body;
            each.onHead = [&](const Response& reply) {
              // A reply that is tried again is judged by its status alone: its body is skipped.
              if (retrier.WouldRetry(reply)) return false;
              return body.onHead ? body.onHead(reply) : true;
            };
            return client.Get(url, each, stop);
          },
      .judgedBy = ReplyOf,
      .restart = onRetry,
  };
  // The tries read stop too: the retrier gets a copy.
  return RunWithRetries(policy, stop, request);
}

}  // namespace brelvantis::http
