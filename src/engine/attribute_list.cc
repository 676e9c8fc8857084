// SPDX-License-Identifier: MIT
#include "engine/attribute_list.h"

#include "core/decimal.h"

namespace brelvantis::engine {
namespace {

// Splits the text of one tag into name and value pairs in a single left-to-right pass, then
// converts single values when asked. Parse refuses a repeated name, so the lookup that all the
// typed getters rest on has at most one match. The getters for unquoted types share one gate that
// separates a missing attribute from a quoted one. Failures tied to an attribute carry its name
// and a fixed phrase.
bool isNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

// The -1 for anything but a hexadecimal digit must never reach arithmetic: HexadecimalSequence
// tests every character before it combines any pair.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values are never quoted in errors: a URI may carry an access token.
std::unexpected<Error> badAttribute(std::string_view name, std::string_view what) {
  std::string message = "attribute ";
  message.append(name).append(" ").append(what);
  return Fail(std::move(message));
}

}  // namespace

// Each pass starts with at on the first character of a name and consumes one attribute. A name is
// therefore required after every comma, and empty text fails too: "A=1," leaves at on 4 and
// reports column 5.
Result<AttributeList> AttributeList::Parse(std::string_view text) {
  AttributeList list;
  std::size_t at = 0;
  while (true) {
    std::size_t nameEnd = at;
    while (nameEnd < text.size() && isNameChar(text[nameEnd])) ++nameEnd;
    if (nameEnd == at) {
      return Fail("attribute list: expected a name at column " + std::to_string(at + 1));
    }
    std::string name(text.substr(at, nameEnd - at));
    if (nameEnd == text.size() || text[nameEnd] != '=') {
      return badAttribute(name, "has no \"=\"");
    }
    at = nameEnd + 1;
    Attribute attr;
    if (at < text.size() && text[at] == '"') {
      // Looking for the quote rather than a comma keeps commas inside the value: in URI="a,b" the
      // quotes are at 4 and 8, so the value is the 3 characters from 5 on. There is no escape, so
      // the first quote met closes the string.
      std::size_t close = text.find('"', at + 1);
      if (close == std::string_view::npos) return badAttribute(name, "has no closing quote");
      attr.value = text.substr(at + 1, close - at - 1);
      attr.quoted = true;
      at = close + 1;
      if (at < text.size() && text[at] != ',') {
        return badAttribute(name, "has text after its closing quote");
      }
    } else {
      std::size_t end = text.find(',', at);
      if (end == std::string_view::npos) end = text.size();
      attr.value = text.substr(at, end - at);
      // Only a bare value must be non-empty; a quoted "" goes through the other branch and is kept
      // as an empty string.
      if (attr.value.empty()) return badAttribute(name, "has no value");
      if (attr.value.find_first_of("\" \t") != std::string::npos) {
        return badAttribute(name, "has a quote or a blank in an unquoted value");
      }
      at = end;
    }
    // This has to come before the move below, which leaves name unusable for the lookup and the
    // message.
    if (list.Find(name) != nullptr) return badAttribute(name, "is given twice");
    attr.name = std::move(name);
    list.attributes_.push_back(std::move(attr));
    // Both branches leave at either on a comma or at the end of the text, so past this line
    // text[at] is a comma.
    if (at == text.size()) return list;
    ++at;  // the comma
    // Some packagers write ", " between attributes; nothing else is loose.
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  }
}

// The pointer refers into attributes_, so it is good only while the list lives and is not changed.
const AttributeList::Attribute* AttributeList::Find(std::string_view name) const {
  for (const Attribute& attr : attributes_) {
    if (attr.name == name) return &attr;
  }
  return nullptr;
}

// kind serves only the error text; whether the value really has that form is left to the caller.
Result<const AttributeList::Attribute*> AttributeList::Unquoted(std::string_view name,
                                                                std::string_view kind) const {
  const Attribute* attr = Find(name);
  if (attr == nullptr) return badAttribute(name, "is missing");
  if (attr->quoted) {
    std::string what = "is quoted, not ";
    what.append(kind);
    return badAttribute(name, what);
  }
  return attr;
}

Result<std::string> AttributeList::QuotedString(std::string_view name) const {
  const Attribute* attr = Find(name);
  if (attr == nullptr) return badAttribute(name, "is missing");
  if (!attr->quoted) return badAttribute(name, "is not a quoted string");
  return attr->value;
}

Result<int64_t> AttributeList::DecimalInteger(std::string_view name) const {
  Result<const Attribute*> attr = Unquoted(name, "a decimal integer");
  if (!attr) return Forward(attr.error());
  std::expected<int64_t, NumberError> number = ParseDigits<int64_t>((*attr)->value);
  if (!number) {
    return badAttribute(name, number.error() == NumberError::kRange
                                  ? "is beyond 9223372036854775807"
                                  : "is not a decimal integer");
  }
  return *number;
}

Result<std::string> AttributeList::HexadecimalSequence(std::string_view name) const {
  Result<const Attribute*> attr = Unquoted(name, "a hexadecimal sequence");
  if (!attr) return Forward(attr.error());
  std::string_view value = (*attr)->value;
  // The size test comes first so that both indexes are in range, and it refuses a bare "0x".
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
    return badAttribute(name, "is not a hexadecimal sequence");
  }
  value.remove_prefix(2);
  for (char c : value) {
    if (hexValue(c) < 0) return badAttribute(name, "is not a hexadecimal sequence");
  }
  if (value.size() % 2 != 0) return badAttribute(name, "has an odd number of hexadecimal digits");
  std::string bytes;
  bytes.reserve(value.size() / 2);
  // The even length checked above keeps i + 1 in range. "0x1aF0" gives the bytes 1 * 16 + 10 = 26
  // and 15 * 16 + 0 = 240; zero bytes may occur, so the result is not text.
  for (std::size_t i = 0; i < value.size(); i += 2) {
    bytes.push_back(static_cast<char>(hexValue(value[i]) * 16 + hexValue(value[i + 1])));
  }
  return bytes;
}

Result<std::string> AttributeList::EnumeratedString(std::string_view name) const {
  Result<const Attribute*> attr = Unquoted(name, "an enumerated string");
  if (!attr) return Forward(attr.error());
  return (*attr)->value;
}

}  // namespace brelvantis::engine
