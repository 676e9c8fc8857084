// SPDX-License-Identifier: MIT
#include "engine/digest.h"

#include <openssl/evp.h>

#include <new>

namespace brelvantis::engine {

// Hashes the bytes in one EVP_Digest call and writes each digest byte as two digits, high half
// first, so 0x3f becomes "3f" and the 32 bytes of SHA-256 give 64 characters.
std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (unsigned int i = 0; i < size; ++i) {
    text.push_back(kHex[digest[i] >> 4]);
    text.push_back(kHex[digest[i] & 0xf]);
  }
  return text;
}

}  // namespace brelvantis::engine
