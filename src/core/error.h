#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace brelvantis {

// A message with an identity. Copies share the identity, so a caller can ask "is this the
// NotFound error?" without comparing text.
class Error {
 public:
  explicit Error(std::string message)
      : message_(std::make_shared<const std::string>(std::move(message))) {}
  const std::string& message() const { return *message_; }
  // Identity, not equality: two errors that print the same are still different.
  bool Is(const Error& other) const { return message_ == other.message_; }

 private:
  std::shared_ptr<const std::string> message_;  // shared by copies; its address is the identity
};

// The service client's "nothing is there" error, message "Not found"; one value per process.
const Error& NotFound();

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}

// Passes an error upward unchanged.
inline std::unexpected<Error> Forward(const Error& error) { return std::unexpected(error); }

}  // namespace brelvantis
