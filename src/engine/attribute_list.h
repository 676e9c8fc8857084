// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brelvantis::engine {

// The attributes of one HLS tag, "NAME=value,NAME="quoted value",...", read as RFC 8216
// section 4.2 writes them. A value is kept as written (a quoted one without its quotes) and
// typed only when the tag's reader asks for it, since only the reader knows which type a name
// has. Names the reader does not ask for are ignored, as the RFC asks of clients.
class AttributeList {
 public:
  // Fails on a name that is not [A-Z0-9-]+, a missing "=", an empty value, an unterminated
  // quoted string, text after a closing quote, or a name given twice. Blanks after a
  // separating comma are tolerated; none are anywhere else.
  static Result<AttributeList> Parse(std::string_view text);

  bool Has(std::string_view name) const { return Find(name) != nullptr; }

  // A quoted-string's contents. Fails when absent or not quoted.
  Result<std::string> QuotedString(std::string_view name) const;
  // A decimal-integer: digits alone, as ParseDigits reads them. Fails beyond 2^63 - 1; no
  // offset, length or bandwidth that large is real.
  Result<int64_t> DecimalInteger(std::string_view name) const;
  // A hexadecimal-sequence ("0x" or "0X", then hexadecimal digits of either case) as the bytes
  // it spells, first digit pair first. An odd number of digits fails: it is not whole bytes.
  Result<std::string> HexadecimalSequence(std::string_view name) const;
  // An enumerated-string: an unquoted value, as written (names compare case-sensitively).
  Result<std::string> EnumeratedString(std::string_view name) const;

 private:
  struct Attribute {
    std::string name;
    std::string value;
    bool quoted = false;
  };

  const Attribute* Find(std::string_view name) const;
  Result<const Attribute*> Unquoted(std::string_view name, std::string_view kind) const;

  std::vector<Attribute> attributes_;
};

}  // namespace brelvantis::engine
