// SPDX-License-Identifier: MIT
#include "engine/aes128_cbc.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <string>

#include "engine/digest.h"

namespace brelvantis::engine {
namespace {

// EVP counts in int; larger pieces go through in slices of this many bytes (a whole number of
// blocks, so nothing about the stream changes).
constexpr std::size_t kMaxSlice = std::size_t{1} << 30;

}  // namespace

void Aes128CbcDecryptor::ContextFree::operator()(evp_cipher_ctx_st* context) const noexcept {
  EVP_CIPHER_CTX_free(context);
}

const Error& Undecipherable() {
  static const Error kind("does not decipher");
  return kind;
}

AesBlock IvFromMediaSequence(std::uint64_t sequence) {
  AesBlock iv{};
  // The lowest byte goes last: sequence 258 (0x0102) puts 2 in iv[15] and 1 in iv[14]. The first
  // eight bytes stay zero, since the number fills only the last eight.
  for (std::size_t i = 0; i < sizeof sequence; ++i) {
    iv[kAesBlockSize - 1 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  }
  return iv;
}

Result<std::string> KeyDigest(const AesBlock& key) {
  return Sha256Hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

Result<Aes128CbcDecryptor> Aes128CbcDecryptor::Make(const AesBlock& key, const AesBlock& iv) {
  std::unique_ptr<evp_cipher_ctx_st, ContextFree> context(EVP_CIPHER_CTX_new());
  if (!context) return Fail("AES-128: cannot allocate a cipher context");
  // Padding stays on (the default): libcrypto checks PKCS#7 in EVP_DecryptFinal_ex.
  if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1) {
    return Fail("AES-128: cannot set up the cipher");
  }
  return Aes128CbcDecryptor(std::move(context));
}

Result<std::size_t> Aes128CbcDecryptor::Update(std::string_view piece, std::span<char> out) {
  if (done_) return Fail("AES-128: decryptor used after it finished or failed");
  // The check covers the whole piece before any byte is deciphered, so a refusal here leaves the
  // stream as it was and the call can be repeated with a larger buffer.
  if (out.size() < MaxClear(piece.size())) return Fail("AES-128: output buffer too small");
  std::size_t written = 0;
  while (!piece.empty()) {
    const std::size_t slice = std::min(piece.size(), kMaxSlice);
    int produced = 0;
    if (EVP_DecryptUpdate(context_.get(), reinterpret_cast<unsigned char*>(out.data() + written),
                          &produced, reinterpret_cast<const unsigned char*>(piece.data()),
                          static_cast<int>(slice)) != 1) {
      done_ = true;
      return Fail("AES-128: decryption failed");
    }
    written += static_cast<std::size_t>(produced);
    // Counted by input, not by output: Finish needs the ciphertext length, and libcrypto may still
    // be holding a block back.
    cipherBytes_ += slice;
    piece.remove_prefix(slice);
  }
  return written;
}

Result<std::size_t> Aes128CbcDecryptor::Finish(std::span<char> out) {
  if (done_) return Fail("AES-128: decryptor used after it finished or failed");
  if (out.size() < kAesBlockSize) return Fail("AES-128: output buffer too small");
  done_ = true;
  // libcrypto gives one error for both faults; the length tells them apart.
  if (cipherBytes_ % kAesBlockSize != 0) {
    return std::unexpected(Error("AES-128: ciphertext of " + std::to_string(cipherBytes_) +
                                     " bytes is not a whole number of 16-byte blocks",
                                 Undecipherable()));
  }
  int produced = 0;
  if (EVP_DecryptFinal_ex(context_.get(), reinterpret_cast<unsigned char*>(out.data()),
                          &produced) != 1) {
    return std::unexpected(
        Error("AES-128: bad padding (wrong key or IV, or damaged data)", Undecipherable()));
  }
  return static_cast<std::size_t>(produced);
}

Result<void> Aes128CbcDecryptor::CheckPadding(const AesBlock& key, const AesBlock& iv,
                                              std::uint64_t length, std::string_view tail) {
  if (tail.size() > length || tail.size() > 2 * kAesBlockSize) {
    return Fail("AES-128: the tail to check is longer than the ciphertext");
  }
  // Only the last block has to be deciphered, and CBC needs the block before it as its chaining
  // value. For 48 bytes the tail is blocks 2 and 3: block 2 becomes the chain and block 3 is fed.
  // For 16 bytes there is no earlier block, so the real IV stays.
  AesBlock chain = iv;
  if (length % kAesBlockSize == 0 && tail.size() == 2 * kAesBlockSize) {
    std::copy_n(tail.begin(), kAesBlockSize, chain.begin());
    tail.remove_prefix(kAesBlockSize);
  }
  Result<Aes128CbcDecryptor> decryptor = Make(key, chain);
  if (!decryptor) return Forward(decryptor.error());
  // Counted as fed, so Finish judges the whole length.
  decryptor->cipherBytes_ = length - tail.size();
  // Two blocks of tail plus the spare block that MaxClear asks for; it also leaves Finish its full
  // block after whatever Update wrote.
  std::array<char, 3 * kAesBlockSize> clear{};
  Result<std::size_t> fed = decryptor->Update(tail, clear);
  if (!fed) return Forward(fed.error());
  Result<std::size_t> finished =
      decryptor->Finish(std::span<char>(clear).subspan(*fed, kAesBlockSize));
  if (!finished) return Forward(finished.error());
  return {};
}

}  // namespace brelvantis::engine
