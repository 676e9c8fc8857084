// SPDX-License-Identifier: MIT
#include "engine/body_length.h"

#include <algorithm>

#include "engine/fragment.h"
#include "http/retry.h"

namespace brelvantis::engine {

// Holds a body to its length while it streams in. Open or LearnLength settles want_ first, Take
// then counts the pieces against it, and CheckComplete compares the total at the end. Restart must
// come between tries, or the bytes of the failed one would still count.
Result<void> BodyLength::Open(const http::Response& reply) {
  refused_.reset();
  if (reply.status < 200 || reply.status > 299) {
    refused_ = reply;
    return Fail(name_ + ": got status code " + std::to_string(reply.status));
  }
  if (reply.status == 206) return Fail(name_ + ": got status code 206 (a partial reply)");
  LearnLength(reply);
  return {};
}

void BodyLength::LearnLength(const http::Response& reply) {
  // A length already known wins over the header.
  if (want_ != kUnknown) return;
  Result<int64_t> announced = ParseContentLength(reply.Header("Content-Length").value_or("-"));
  if (announced && *announced >= 0) want_ = *announced;
}

Result<void> BodyLength::Take(std::size_t size) {
  const auto piece = static_cast<int64_t>(size);
  const bool known = want_ != kUnknown;
  if (!known && most_ == kUnknown) {
    got_ += piece;
    return {};
  }
  // With both bounds known the smaller one applies.
  const int64_t limit = known && most_ != kUnknown ? std::min(want_, most_) : known ? want_ : most_;
  // With a limit of 4992 and 4000 bytes taken, 992 are left: a piece of 1000 is refused and got_
  // stays 4000.
  if (piece > limit - got_) {
    overran_ = true;
    return Fail(name_ + ": got " + std::to_string(got_ + piece) + " or more bytes, want " +
                (known ? std::to_string(want_) : "at most " + std::to_string(most_)));
  }
  got_ += piece;
  return {};
}

Result<void> BodyLength::CheckComplete(int64_t got) const {
  if (want_ == kUnknown || got == want_) return {};
  std::string message =
      name_ + ": got " + std::to_string(got) + " bytes, want " + std::to_string(want_);
  // A body that ended early was cut by its connection, whether or not a length told the
  // client so: another try may well get all of it, as after a reset.
  if (got < want_) return std::unexpected(Error(std::move(message), http::Transient()));
  return Fail(std::move(message));
}

Error BodyLength::MoreThan(int64_t limit) const {
  return Error(name_ + ": got more than " + std::to_string(limit) + " bytes, want " +
               std::to_string(want_));
}

void BodyLength::Restart() {
  // This drops a length learnt from the last reply, so the next reply can announce its own.
  want_ = given_;
  got_ = 0;
  overran_ = false;
}

}  // namespace brelvantis::engine
