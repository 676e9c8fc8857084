// SPDX-License-Identifier: MIT
#include "html/char_ref.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "html/entities_table.h"

namespace brelvantis::html {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;
constexpr char32_t kLargestCodePoint = 0x10FFFF;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<uint32_t> hexValue(char c) {
  if (isDigit(c)) return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

// What windows-1252 puts at 0x80 to 0x9F: pages that write "&#150;" mean its en dash, not
// the C1 control. Zero marks the five bytes that windows-1252 leaves undefined.
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

const NamedReference* findNamedReference(std::string_view name) {
  std::span<const NamedReference> table = NamedReferences();
  auto it =
      std::lower_bound(table.begin(), table.end(), name,
                       [](const NamedReference& r, std::string_view n) { return r.name < n; });
  if (it == table.end() || it->name != name) return nullptr;
  return &*it;
}

// The longest reference name that `input` starts with. Names are letters and digits with an
// optional final ";", so only the prefixes of the leading letter-and-digit run can match,
// and the run with its ";" when one follows it directly.
const NamedReference* longestNamedReference(std::string_view input) {
  std::size_t run = 0;
  while (run < input.size() && run < kLongestReferenceName && isAlnum(input[run])) ++run;
  if (run < input.size() && run < kLongestReferenceName && input[run] == ';') {
    if (const NamedReference* r = findNamedReference(input.substr(0, run + 1))) return r;
  }
  for (std::size_t length = run; length > 0; --length) {
    if (const NamedReference* r = findNamedReference(input.substr(0, length))) return r;
  }
  return nullptr;
}

// "&#" followed by decimal digits or "&#x" by hex digits, each with an optional ";".
std::size_t appendNumericReference(std::string_view input, std::size_t pos, std::string& out) {
  std::size_t digits = pos + 2;
  const bool hex = digits < input.size() && (input[digits] == 'x' || input[digits] == 'X');
  if (hex) ++digits;
  const uint32_t base = hex ? 16 : 10;
  std::size_t end = digits;
  uint32_t value = 0;
  while (end < input.size()) {
    std::optional<uint32_t> digit = hexValue(input[end]);
    if (!digit || *digit >= base) break;
    // Past the largest code point the exact number no longer matters, only that it is too big.
    value = std::min<uint32_t>(value * base + *digit, kLargestCodePoint + 1);
    ++end;
  }
  if (end == digits) {  // "&#" or "&#x" without digits stays as written
    out.append(input.substr(pos, digits - pos));
    return digits;
  }
  if (end < input.size() && input[end] == ';') ++end;

  char32_t codePoint = value;
  if (value == 0 || value > kLargestCodePoint || (value >= 0xD800 && value <= 0xDFFF)) {
    codePoint = kReplacementCharacter;
  } else if (value >= 0x80 && value <= 0x9F && kWindows1252[value - 0x80] != 0) {
    codePoint = kWindows1252[value - 0x80];
  }
  AppendUtf8(codePoint, out);
  return end;
}

}  // namespace

void AppendUtf8(char32_t codePoint, std::string& out) {
  const auto byte = [&out](uint32_t b) { out.push_back(static_cast<char>(b)); };
  const uint32_t c = codePoint;
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

std::size_t AppendCharacterReference(std::string_view input, std::size_t pos, bool inAttribute,
                                     std::string& out) {
  const std::size_t start = pos + 1;  // just after the "&"
  if (start < input.size() && input[start] == '#') return appendNumericReference(input, pos, out);

  const NamedReference* reference =
      longestNamedReference(input.substr(std::min(start, input.size())));
  if (reference == nullptr) {
    // Not a reference: the "&" is plain text, and so is whatever follows it.
    out.push_back('&');
    return start;
  }
  const std::size_t end = start + reference->name.size();
  if (inAttribute && reference->name.back() != ';' && end < input.size() &&
      (input[end] == '=' || isAlnum(input[end]))) {
    out.append(input.substr(pos, end - pos));
    return end;
  }
  out.append(reference->text);
  return end;
}

}  // namespace brelvantis::html
