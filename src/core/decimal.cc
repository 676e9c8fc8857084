// SPDX-License-Identifier: MIT
#include "core/decimal.h"

#include <charconv>
#include <limits>
#include <system_error>

namespace brelvantis {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int digitValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// Splits off one leading sign. from_chars takes a "-" but not a "+", and would take a
// second sign after ours as part of the number, so the sign is always handled here.
std::string_view withoutSign(std::string_view text, bool& negative) {
  negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  return text;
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

// The decimal exponent of the leading nonzero digit of a well-formed unsigned decimal text;
// only its sign matters, so it saturates. from_chars reports overflow and underflow alike,
// and this tells them apart.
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

bool equalsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

template <std::floating_point T>
std::expected<T, NumberError> parseFloat(std::string_view text, bool specialValues) {
  bool negative = false;
  const std::string_view digits = withoutSign(text, negative);
  if (!wellFormedDecimal(digits)) {
    if (specialValues) {
      if (equalsIgnoringCase(digits, "inf") || equalsIgnoringCase(digits, "infinity")) {
        return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
      }
      if (equalsIgnoringCase(digits, "nan")) {
        return negative ? -std::numeric_limits<T>::quiet_NaN()
                        : std::numeric_limits<T>::quiet_NaN();
      }
    }
    return std::unexpected(NumberError::kSyntax);
  }
  T value = 0;
  const std::from_chars_result r = std::from_chars(digits.data(), digits.data() + digits.size(),
                                                   value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    if (leadingExponent(digits) >= 0) return std::unexpected(NumberError::kRange);
    value = 0;
  } else if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) {
    return std::unexpected(NumberError::kSyntax);
  }
  return negative ? -value : value;
}

}  // namespace

template <std::integral T>
std::expected<T, NumberError> ParseInteger(std::string_view text, int base) {
  bool negative = false;
  const std::string_view digits = withoutSign(text, negative);
  if (digits.empty() || base < 2 || base > 36) return std::unexpected(NumberError::kSyntax);
  for (char c : digits) {
    if (digitValue(c) >= base) return std::unexpected(NumberError::kSyntax);
  }
  // The minus goes to from_chars with the digits, so the most negative value fits.
  const std::string_view parsed = negative ? text.substr(text.size() - digits.size() - 1) : digits;
  T value = 0;
  const auto [end, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value, base);
  if (ec == std::errc::result_out_of_range) return std::unexpected(NumberError::kRange);
  if (ec != std::errc() || end != parsed.data() + parsed.size()) {
    return std::unexpected(NumberError::kSyntax);
  }
  return value;
}

template <std::integral T>
std::expected<T, NumberError> ParseDigits(std::string_view text) {
  // ParseInteger takes a sign, so it must not see one.
  if (text.empty() || !isDigit(text.front())) return std::unexpected(NumberError::kSyntax);
  return ParseInteger<T>(text, 10);
}

template <class T>
requires std::integral<T> || std::floating_point<T> std::expected<T, NumberError> ParseDecimal(
    std::string_view text) {
  if constexpr (std::integral<T>) {
    return ParseInteger<T>(text, 10);
  } else {
    return parseFloat<T>(text, false);
  }
}

template <std::floating_point T>
std::expected<T, NumberError> ParseDecimalOrSpecial(std::string_view text) {
  return parseFloat<T>(text, true);
}

template std::expected<int32_t, NumberError> ParseInteger<int32_t>(std::string_view, int);
template std::expected<int64_t, NumberError> ParseInteger<int64_t>(std::string_view, int);
template std::expected<int32_t, NumberError> ParseDigits<int32_t>(std::string_view);
template std::expected<int64_t, NumberError> ParseDigits<int64_t>(std::string_view);
template std::expected<int32_t, NumberError> ParseDecimal<int32_t>(std::string_view);
template std::expected<int64_t, NumberError> ParseDecimal<int64_t>(std::string_view);
template std::expected<float, NumberError> ParseDecimal<float>(std::string_view);
template std::expected<double, NumberError> ParseDecimal<double>(std::string_view);
template std::expected<double, NumberError> ParseDecimalOrSpecial<double>(std::string_view);

}  // namespace brelvantis
