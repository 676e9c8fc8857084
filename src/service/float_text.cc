#include "service/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace brelvantis::service {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal exponent of the leading nonzero digit of a well-formed unsigned decimal text
// (digits, optional point, optional exponent); only its sign matters, so it saturates.
int64_t leadingExponent(std::string_view text) {
  std::size_t mantissaEnd = text.find_first_of("eE");
  if (mantissaEnd == std::string_view::npos) mantissaEnd = text.size();
  const std::size_t point = text.substr(0, mantissaEnd).find('.');
  const std::size_t intDigits = point == std::string_view::npos ? mantissaEnd : point;
  // The place value of the first digit, moved down past every leading zero.
  int64_t position = static_cast<int64_t>(intDigits) - 1;
  for (std::size_t i = 0; i < mantissaEnd; ++i) {
    if (text[i] == '.') continue;
    if (text[i] != '0') break;
    --position;
  }
  int64_t exponent = 0;
  if (mantissaEnd < text.size()) {
    std::size_t j = mantissaEnd + 1;
    bool negative = text[j] == '-';
    if (text[j] == '+' || text[j] == '-') ++j;
    for (; j < text.size(); ++j) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[j] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return position + exponent;
}

// Digits, at most one point, at least one digit, then optionally e/E, a sign and digits.
bool wellFormedDecimal(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == text.size();
}

}  // namespace

std::string FormatFloat32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  // Shortest round-trip digits, in the form "-d.ddde+XX".
  char buffer[64];
  std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(r.ptr - buffer));

  std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  if (exponent < -4 || exponent >= 6) return std::string(sci);

  std::string out;
  if (mantissa.front() == '-') {
    out.push_back('-');
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
  if (digits.size() <= intDigits) {
    out += digits;
    out.append(intDigits - digits.size(), '0');
  } else {
    out += digits.substr(0, intDigits);
    out.push_back('.');
    out += digits.substr(intDigits);
  }
  return out;
}

Result<float> ParseFloat32(std::string_view text) {
  std::string_view unsignedText = text;
  bool negative = false;
  if (!unsignedText.empty() && (unsignedText.front() == '+' || unsignedText.front() == '-')) {
    negative = unsignedText.front() == '-';
    unsignedText.remove_prefix(1);
  }
  // Appended rather than "\"" + std::string(text): g++ 12 at -O3 takes a literal in front of a
  // temporary string for an overlapping copy and warns (-Wrestrict) where nothing overlaps.
  std::string quoted = "\"";
  quoted.append(text).append("\"");
  if (!wellFormedDecimal(unsignedText)) return Fail("number: invalid syntax " + quoted);

  float value = 0;
  std::from_chars_result r =
      std::from_chars(unsignedText.data(), unsignedText.data() + unsignedText.size(), value,
                      std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // The parser does not say which end of the range was passed; the magnitude does.
    if (leadingExponent(unsignedText) >= 0) return Fail("number: out of range " + quoted);
    value = 0;
  } else if (r.ec != std::errc() || r.ptr != unsignedText.data() + unsignedText.size()) {
    return Fail("number: invalid syntax " + quoted);
  }
  return negative ? -value : value;
}

}  // namespace brelvantis::service
