// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/client.h"
#include "http/response.h"
#include "http/url.h"

namespace brelvantis::http {

// The kind of a request's error that another try may well not meet: the host not resolved, a
// connection refused or reset, a send or receive failure, nothing received, a body cut before
// its announced length, an HTTP/2 stream error, a stall limit. TLS errors, a full disk or a
// refused body never count.
const Error& Transient();

// 408, 429, 500, 502, 503 and 504: replies a server gives while it cannot serve for now.
bool IsTransientStatus(long status);

// How long to wait before each try again. Waits double from first up to longest, each
// shortened by up to a quarter at random so that workers that failed together do not come
// back together; a reply's Retry-After is waited instead when it asks for no more than
// longestRetryAfter.
struct RetryWaits {
  std::chrono::milliseconds first{500};
  std::chrono::milliseconds longest{10'000};
  std::chrono::seconds longestRetryAfter{60};
  // Waits for the time given unless stop comes first; false when it did. Tests replace it.
  std::function<bool(std::chrono::milliseconds, const std::stop_token&)> sleep;
};

// The wait before another try, and which try that will be: "try number of total".
struct RetryStep {
  std::chrono::milliseconds wait{};
  int32_t number = 0;  // the try the wait leads to: 2 for the first retry
  int32_t total = 0;   // tries in all: the policy's retries + 1
};

// One request about to be tried again, as it is told before the wait.
struct RetryNotice {
  std::string_view method;  // "GET", "HEAD"
  std::string_view url;     // without query or fragment (RedactUrl): fit to be shown as it is
  long status = 0;          // the transient status of the reply that refused the try; 0: none did
  const Error* failure = nullptr;  // the try's error; null when a whole reply's status refused it
  RetryStep step;
};

// Requests about to be made again together after one wait (the size pass's HEADs).
struct RetryRoundNotice {
  std::string_view method;  // "HEAD"
  std::size_t requests = 0;
  RetryStep step;
};

// How often one request is tried again when it fails transiently: never unless asked; and who
// is told of each wait. The observers are called on the thread that makes the request, by
// several workers at once, so they must be safe for that; empty: nobody is told.
struct RetryPolicy {
  int32_t retries = 0;  // tries after the first
  RetryWaits waits{};
  std::function<void(const RetryNotice&)> onRetry{};            // each single request's wait
  std::function<void(const RetryRoundNotice&)> onRetryRound{};  // each round's wait
};

// The tries of one request. After each failed try it says whether another is due, and waits
// before it; a stop request ends every wait at once.
class Retrier {
 public:
  // Told the wait and the try it leads to, once the wait is decided and before it begins.
  using BeforeWait = std::function<void(const RetryStep&)>;

  explicit Retrier(const RetryPolicy& policy, std::stop_token stop = {})
      : policy_(policy), stop_(std::move(stop)) {}

  // After a try that failed with failure (refused: the reply whose status made it fail, if
  // any): true once the wait before the next try is over; false when the failure stands (not
  // transient, or no try left). An error ends the request instead: one whose kind is
  // Cancelled() when stop came during the wait, or one saying that the server asks for a
  // longer wait than is honoured.
  Result<bool> Again(const Error& failure, const Response* refused = nullptr,
                     const BeforeWait& beforeWait = {});
  // The same after a whole reply whose status is transient, which would otherwise be taken
  // as it is: false when it must be.
  Result<bool> Again(const Response& reply, const BeforeWait& beforeWait = {});

  // Whether a reply with this status is to be tried again rather than taken: a transient
  // status with a try left. Callers skip its body, then call Again(reply).
  bool WouldRetry(const Response& reply) const {
    return IsTransientStatus(reply.status) && tries_ < policy_.retries;
  }
  // Whether Again(failure, refused) would try again (or end with its own error) rather than
  // let the failure stand.
  bool WouldRetry(const Error& failure, const Response* refused = nullptr) const;

  int32_t Tries() const { return tries_; }  // tries made again so far

 private:
  Result<bool> waitFor(const std::string& what, const Response* reply,
                       const BeforeWait& beforeWait);

  const RetryPolicy& policy_;
  std::stop_token stop_;
  int32_t tries_ = 0;
};

// One request as RunWithRetries makes it.
template <class T>
struct RetriedRequest {
  std::string_view method;  // "GET", "HEAD": how a RetryNotice names it
  std::string_view url;     // the address asked, query and all (the notice shows it redacted)
  // Makes one try. It may ask the retrier whether a reply would be tried again, so as to leave
  // that reply's body unread.
  std::function<Result<T>(const Retrier&)> attempt;
  // The reply whose status judges a try, or null: for a failed try the reply that refused it;
  // for a successful one a whole reply it took, tried again when its status is transient.
  // Empty: none, and a failure is judged by its error's kind alone. What it points to must
  // outlive restart.
  std::function<const Response*(const Result<T>&)> judgedBy{};
  // Clears what a try that is to be made again filled (a part, a parser), before the wait, so
  // that nothing of it outlives the try even when the wait ends the tries. Empty: none.
  std::function<void()> restart{};
};

// The judge of a try whose result is the reply itself: its status.
inline const Response* ReplyOf(const Result<Response>& tried) { return tried ? &*tried : nullptr; }

// Makes request's tries as policy says, each judged by the one Retrier: try, ask the retrier,
// restart what the try filled, tell policy.onRetry, wait, and again. The result is the last
// try's: its value or its error; or the error that ended the tries (stop during a wait, a
// Retry-After longer than is honoured).
template <class T>
Result<T> RunWithRetries(const RetryPolicy& policy, std::stop_token stop,
                         const RetriedRequest<T>& request) {
  Retrier retrier(policy, std::move(stop));
  for (;;) {
    Result<T> tried = request.attempt(retrier);
    const Response* reply = request.judgedBy ? request.judgedBy(tried) : nullptr;
    const Error* failure = tried ? nullptr : &tried.error();
    if (failure ? !retrier.WouldRetry(*failure, reply) : !reply || !retrier.WouldRetry(*reply)) {
      return tried;
    }
    if (request.restart) request.restart();
    const Retrier::BeforeWait tell = [&](const RetryStep& step) {
      if (!policy.onRetry) return;
      const std::string shown = RedactUrl(request.url);
      policy.onRetry(RetryNotice{request.method, shown, reply ? reply->status : 0, failure, step});
    };
    // Again says yes or ends the tries with its own error: WouldRetry has already said yes.
    Result<bool> again =
        failure ? retrier.Again(*failure, reply, tell) : retrier.Again(*reply, tell);
    if (!again) return std::unexpected(again.error());
  }
}

// GETs url as client.Get does, and tries again as policy says: after a transient failure, or
// after a reply with a transient status, whose body is then skipped without reaching body.
// onRetry is RunWithRetries's restart: what body filled from the failed try starts afresh even
// when the wait ends the tries. The result is the last try's: its reply, taken as it is
// whatever the status, or its error; or the error that ended the tries.
Result<Response> GetWithRetries(Client& client, const std::string& url, const BodyHandler& body,
                                const RetryPolicy& policy, std::stop_token stop = {},
                                const std::function<void()>& onRetry = {});

// A Retry-After value: seconds, or an HTTP date, as the wait from now; nullopt when it is
// neither. A date in the past asks for no wait.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

// Waits for wait unless stop comes first; false when it did.
bool SleepUnlessStopped(std::chrono::milliseconds wait, const std::stop_token& stop);

}  // namespace brelvantis::http
