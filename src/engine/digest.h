// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace brelvantis::engine {

// The SHA-256 digest of bytes in lowercase hexadecimal. libcrypto fails to compute one only
// when it cannot allocate its context: that throws std::bad_alloc, as any allocation would.
std::string Sha256Hex(std::string_view bytes);

}  // namespace brelvantis::engine
