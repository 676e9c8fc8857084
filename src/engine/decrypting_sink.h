// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "engine/aes128_cbc.h"
#include "engine/body_length.h"
#include "engine/fragment.h"
#include "engine/stream_resources.h"
#include "http/response.h"

namespace brelvantis::engine {

// Deciphers an AES-128 fragment as it arrives, on its way into another sink, so that what the
// inner sink keeps is the clear fragment.
// - The body must be exactly `length` bytes of ciphertext, as the total measured (-1: the
//   reply's Content-Length, if it has one). A piece that would run past it is refused before
//   it is deciphered; Finish checks that none is missing before it checks the padding.
// - The inner sink sees a 2xx reply without its Content-Length, since the clear length is
//   known only at the end (any other reply reaches it as it came, to be refused there), and
//   pieces of at most kCopyChunk bytes (or the lent buffer's handOn), whatever the size of the
//   pieces written to it.
// Errors name the fragment by `name` ("fragment 3", "initialisation section 0"); a ciphertext
// that does not decipher fails as Undecipherable.
class DecryptingSink final : public ByteSink {
 public:
  // The buffer pieces are deciphered into, and the most of it the inner sink is handed at once.
  // A caller that deciphers one fragment after another into a file lends one to all their
  // sinks (the join): made for each part, its pages were faulted in anew every time, which cost
  // more than deciphering them, and the output written 32 KiB at a time took 1.7 times as long
  // as in whole deciphered pieces of 1 MiB.
  struct Buffer {
    std::vector<char> clear;  // only ever grown
    std::size_t handOn = kCopyChunk;
  };

  // lent: null for a buffer of the sink's own.
  DecryptingSink(ByteSink& inner, Aes128CbcDecryptor decryptor, std::string name, int64_t length,
                 Buffer* lent = nullptr)
      : inner_(inner),
        decryptor_(std::move(decryptor)),
        name_(std::move(name)),
        length_(name_, length),
        buffer_(lent != nullptr ? *lent : own_) {}
  DecryptingSink(const DecryptingSink&) = delete;
  DecryptingSink& operator=(const DecryptingSink&) = delete;

  Result<void> Open(const http::Response& reply) override;
  Result<void> Write(std::string_view piece) override;
  // After a transfer that ended well: checks the length, then the padding, and hands the last
  // clear bytes on. Nothing may be written after it.
  Result<void> Finish();

  int64_t Fetched() const { return length_.Got(); }  // ciphertext bytes taken
  int64_t Written() const { return written_; }       // clear bytes handed on

 private:
  void growClear(std::size_t size);
  Result<void> handOn(std::size_t size);

  ByteSink& inner_;
  Aes128CbcDecryptor decryptor_;
  std::string name_;
  BodyLength length_;  // of the ciphertext
  int64_t written_ = 0;
  Buffer own_;
  Buffer& buffer_;  // own_ or the one lent
};

// The sink the body of frag (one of a stream's fragments or sections, whose key is in
// resources) goes through on its way into inner: a DecryptingSink with the fragment's key and
// IV when it has a key, else nullptr (the body goes to inner as it comes). name and length as
// DecryptingSink takes them.
Result<std::unique_ptr<DecryptingSink>> DecryptingSinkFor(const StreamResources& resources,
                                                          const fragment& frag, std::string name,
                                                          int64_t length, ByteSink& inner);

}  // namespace brelvantis::engine
