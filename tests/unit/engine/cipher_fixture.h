// SPDX-License-Identifier: MIT
#pragma once

// Ciphertexts as a packager makes them, for the tests of what deciphers them.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>

#include "engine/aes128_cbc.h"

namespace brelvantis::engine::testing {

// What a packager does to a segment: AES-128-CBC with PKCS#7 padding, by libcrypto (whose
// deciphering the engine's own tests check against the openssl tool's output).
inline std::string EncryptAes128Cbc(const std::string& clear, const AesBlock& key,
                                    const AesBlock& iv) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  std::string cipher(clear.size() + kAesBlockSize, '\0');
  int n = 0;
  int last = 0;
  auto* out = reinterpret_cast<unsigned char*>(cipher.data());
  if (EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_EncryptUpdate(context.get(), out, &n,
                        reinterpret_cast<const unsigned char*>(clear.data()),
                        static_cast<int>(clear.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out + n, &last) != 1) {
    ADD_FAILURE() << "libcrypto cannot encrypt";
    return "";
  }
  cipher.resize(static_cast<std::size_t>(n + last));
  return cipher;
}

}  // namespace brelvantis::engine::testing
