// SPDX-License-Identifier: MIT
#include "engine/decrypting_sink.h"

#include <strings.h>

#include <algorithm>
#include <utility>

namespace brelvantis::engine {
namespace {

// The decryptor's error under the fragment's name, of the same kind: a fragment that does not
// decipher stays Undecipherable.
std::unexpected<Error> named(const std::string& name, const Error& error) {
  return std::unexpected(Error(name + ": " + error.message(), error));
}

}  // namespace

Result<void> DecryptingSink::Open(const http::Response& reply) {
  if (reply.status < 200 || reply.status > 299) return inner_.Open(reply);
  length_.LearnLength(reply);
  http::Response clear = reply;
  std::erase_if(clear.headers, [](const auto& header) {
    return strcasecmp(header.first.c_str(), "Content-Length") == 0;
  });
  return inner_.Open(clear);
}

Result<void> DecryptingSink::Write(std::string_view piece) {
  // Bytes past the measured length are not the fragment: none of them is deciphered.
  if (Result<void> fits = length_.Take(piece.size()); !fits) return fits;
  growClear(Aes128CbcDecryptor::MaxClear(piece.size()));
  Result<std::size_t> clear = decryptor_.Update(piece, buffer_.clear);
  if (!clear) return named(name_, clear.error());
  return handOn(*clear);
}

Result<void> DecryptingSink::Finish() {
  if (Result<void> whole = length_.CheckComplete(); !whole) return whole;
  growClear(kAesBlockSize);
  Result<std::size_t> clear = decryptor_.Finish(buffer_.clear);
  if (!clear) return named(name_, clear.error());
  return handOn(*clear);
}

void DecryptingSink::growClear(std::size_t size) {
  if (buffer_.clear.size() < size) buffer_.clear.resize(size);
}

Result<void> DecryptingSink::handOn(std::size_t size) {
  // A piece deciphers to up to a block more than it held: the inner sink takes at most
  // handOn at a time.
  for (std::size_t at = 0; at < size; at += buffer_.handOn) {
    const std::size_t take = std::min(buffer_.handOn, size - at);
    Result<void> written = inner_.Write(std::string_view(buffer_.clear.data() + at, take));
    if (!written) return written;
    written_ += static_cast<int64_t>(take);
  }
  return {};
}

Result<std::unique_ptr<DecryptingSink>> DecryptingSinkFor(const StreamResources& resources,
                                                          const fragment& frag, std::string name,
                                                          int64_t length, ByteSink& inner) {
  if (frag.key < 0) return nullptr;
  if (static_cast<std::size_t>(frag.key) >= resources.keys.size()) {
    return Fail(name + ": no key " + std::to_string(frag.key) + " in the stream");
  }
  Result<Aes128CbcDecryptor> decryptor =
      Aes128CbcDecryptor::Make(resources.keys[static_cast<std::size_t>(frag.key)].bytes, frag.iv);
  if (!decryptor) return Fail(name + ": " + decryptor.error().message());
  return std::make_unique<DecryptingSink>(inner, std::move(*decryptor), std::move(name), length);
}

}  // namespace brelvantis::engine
