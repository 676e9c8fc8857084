// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/client.h"
#include "http/response.h"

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

// How often one request is tried again when it fails transiently: never unless asked.
struct RetryPolicy {
  int32_t retries = 0;  // tries after the first
  RetryWaits waits{};
};

// The tries of one request. After each failed try it says whether another is due, and waits
// before it; a stop request ends every wait at once.
class Retrier {
 public:
  explicit Retrier(const RetryPolicy& policy, std::stop_token stop = {})
      : policy_(policy), stop_(std::move(stop)) {}

  // After a try that failed with failure (refused: the reply whose status made it fail, if
  // any): true once the wait before the next try is over; false when the failure stands (not
  // transient, or no try left). An error ends the request instead: one whose kind is
  // Cancelled() when stop came during the wait, or one saying that the server asks for a
  // longer wait than is honoured.
  Result<bool> Again(const Error& failure, const Response* refused = nullptr);
  // The same after a whole reply whose status is transient, which would otherwise be taken
  // as it is: false when it must be.
  Result<bool> Again(const Response& reply);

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
  Result<bool> waitFor(const std::string& what, const Response* reply);

  const RetryPolicy& policy_;
  std::stop_token stop_;
  int32_t tries_ = 0;
};

// GETs url as client.Get does, and tries again as policy says: after a transient failure, or
// after a reply with a transient status, whose body is then skipped without reaching body.
// onRetry is called once another try is due, before the wait, so that what body filled from the
// failed try starts afresh even when the wait ends the tries. The result is the last try's: its
// reply, taken as it is whatever the status, or its error; or the error that ended the tries
// (stop during a wait, a Retry-After longer than is honoured).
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
