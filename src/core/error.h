// SPDX-License-Identifier: MIT
#pragma once

#include <expected>
#include <memory>
#include <new>
#include <string>
#include <utility>

namespace brelvantis {

// A message with an identity. Copies share the identity, so a caller can ask "is this the
// NotFound error?" without comparing text.
class Error {
 public:
  explicit Error(std::string message)
      : message_(std::make_shared<const std::string>(std::move(message))), identity_(message_) {}
  // An error with a text of its own that still counts as kind: "GET /a: cancelled" says which
  // request ended, and Is(Cancelled()) holds for it.
  Error(std::string message, const Error& kind)
      : message_(std::make_shared<const std::string>(std::move(message))),
        identity_(kind.identity_) {}
  const std::string& message() const { return *message_; }
  // Identity, not equality: two errors that print the same are still different.
  bool Is(const Error& other) const { return identity_ == other.identity_; }

 private:
  std::shared_ptr<const std::string> message_;  // shared by copies
  // message_, or the message of the kind the error counts as; its address is the identity.
  std::shared_ptr<const std::string> identity_;
};

// The service client's "nothing is there" error, message "Not found"; one value per process.
const Error& NotFound();

// The kind of every error of work that ended because a stop was requested (message
// "cancelled"). Such errors name what was cut short in their own text; Is(Cancelled()) tells
// them apart from real failures.
const Error& Cancelled();

// The kind of every error of work that ended because memory ran out (message "out of memory"):
// a std::bad_alloc caught where it would otherwise have ended the process. Made by the first
// call, which the program makes at its start, so that handing it on allocates nothing.
const Error& OutOfMemory();

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// Passes an error upward unchanged.
inline std::unexpected<Error> Forward(const Error& error) { return std::unexpected(error); }

// Runs work, which returns a Result, and returns its result; a std::bad_alloc it throws
// becomes the error OutOfMemory(). For the operations a layer offers, so that running out of
// memory reaches their caller as an error, as every other failure does.
template <class Work>
auto CatchOutOfMemory(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return std::unexpected(OutOfMemory());
  }
}

}  // namespace brelvantis
