// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "http/response.h"

namespace brelvantis::engine {

// The length rule of one body fetched whole, and the words of its errors, each led by what the
// body is ("fragment 3", "initialisation section 0", "key http://cdn/k.key"):
// - only a whole 2xx reply carries it: an error status, or a 206 that nobody asked for, is
//   refused before any byte of the body;
// - it has exactly the length it was given, or else its reply's Content-Length, or, with
//   neither, any length up to a limit when it has one;
// - a piece that would run past that is refused before it is taken, so a body that goes on
//   must not fill a disk or a string.
class BodyLength {
 public:
  static constexpr int64_t kUnknown = -1;

  // length: the bytes the body must have, or kUnknown. most: with no length known, the bytes it
  // may have at most; kUnknown: no limit.
  explicit BodyLength(std::string name, int64_t length = kUnknown, int64_t most = kUnknown)
      : name_(std::move(name)), given_(length), want_(length), most_(most) {}

  // Refuses any reply but a whole 2xx one ("got status code 404", kept as Refused(); "got
  // status code 206 (a partial reply)"), then LearnLength.
  Result<void> Open(const http::Response& reply);
  // With no length given, the reply's Content-Length, when it has a usable one, becomes it.
  void LearnLength(const http::Response& reply);
  // A piece of size bytes on its way in: counted, or refused before it is when it would run
  // past the length ("got 5000 or more bytes, want 4992") or the limit ("want at most ...").
  Result<void> Take(std::size_t size);
  // After the body: it had exactly its length, if one is known ("got 40 bytes, want 50"). One
  // that ended short of it fails as http::Transient(), as a connection cut in the body does.
  Result<void> CheckComplete() const { return CheckComplete(got_); }
  // The same for a body of got bytes that the caller counted itself.
  Result<void> CheckComplete(int64_t got) const;
  // The error of a body read no further than limit bytes, of which more came.
  Error MoreThan(int64_t limit) const;

  // Ready for another try: the length it was given, nothing taken. The refused reply stays
  // until the next Open, so a retry can still be judged by it.
  void Restart();

  int64_t Want() const { return want_; }     // kUnknown: none known
  int64_t Got() const { return got_; }       // the bytes taken
  bool Overran() const { return overran_; }  // a piece was refused for running past the length
  // The reply Open refused for its status, until the next Open; null if none.
  const http::Response* Refused() const { return refused_ ? &*refused_ : nullptr; }

 private:
  std::string name_;
  int64_t given_;
  int64_t want_;
  int64_t most_;
  int64_t got_ = 0;
  bool overran_ = false;
  std::optional<http::Response> refused_;
};

}  // namespace brelvantis::engine
