// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

// libcrypto's cipher context, named here so that OpenSSL's headers stay inside the engine.
struct evp_cipher_ctx_st;

namespace brelvantis::engine {

inline constexpr std::size_t kAesBlockSize = 16;

// An AES-128 key or an initialisation vector.
using AesBlock = std::array<std::uint8_t, kAesBlockSize>;

// The initialisation vector of a segment whose key names none: its media sequence number as a
// 128-bit big-endian number.
AesBlock IvFromMediaSequence(std::uint64_t sequence);

// The SHA-256 digest of a key in lowercase hexadecimal: what may be written to disk to tell two
// keys apart without writing either.
Result<std::string> KeyDigest(const AesBlock& key);

// The kind of the errors of a ciphertext that does not decipher under its key and IV: it is not
// a whole number of blocks, or its padding is not PKCS#7 (a wrong key or IV, or damaged data).
// Is(Undecipherable()) holds for them whatever name they carry; their text says which it was.
const Error& Undecipherable();

// Deciphers one AES-128-CBC ciphertext with PKCS#7 padding as it arrives, in pieces of any
// size, so a segment never has to be held whole. Each piece gives back the clear bytes that
// are certain by then: the last whole block is held back until the next piece or Finish,
// since it may be the one that carries the padding. Move-only; one per segment.
class Aes128CbcDecryptor {
 public:
  // Fails only when libcrypto cannot set the cipher up.
  static Result<Aes128CbcDecryptor> Make(const AesBlock& key, const AesBlock& iv);

  // Whether a whole ciphertext of `length` bytes would finish well (whole blocks, PKCS#7
  // padding), told from its tail alone: its last min(length, 32) bytes. CBC deciphers a block
  // from itself and the one before it, so the padding needs no more. Fails as Finish would.
  static Result<void> CheckPadding(const AesBlock& key, const AesBlock& iv, std::uint64_t length,
                                   std::string_view tail);

  // The clear bytes Update may write for a piece of `size` bytes.
  static constexpr std::size_t MaxClear(std::size_t size) { return size + kAesBlockSize; }

  // Deciphers the next piece into out, which must hold MaxClear(piece.size()) bytes; returns
  // how many clear bytes it wrote.
  Result<std::size_t> Update(std::string_view piece, std::span<char> out);
  // Checks the padding and writes the last clear bytes (fewer than kAesBlockSize) into out,
  // which must hold kAesBlockSize bytes; returns their count. Fails, as Undecipherable, when
  // the ciphertext is not a whole number of blocks, or its padding is not PKCS#7 (empty
  // included). Nothing may be fed after it.
  Result<std::size_t> Finish(std::span<char> out);

 private:
  struct ContextFree {
    void operator()(evp_cipher_ctx_st* context) const noexcept;
  };

  explicit Aes128CbcDecryptor(std::unique_ptr<evp_cipher_ctx_st, ContextFree> context)
      : context_(std::move(context)) {}

  std::unique_ptr<evp_cipher_ctx_st, ContextFree> context_;
  std::uint64_t cipherBytes_ = 0;  // fed so far
  // After Finish, or after a failed call, which leaves libcrypto's state undefined.
  bool done_ = false;
};

}  // namespace brelvantis::engine
