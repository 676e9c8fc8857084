// SPDX-License-Identifier: MIT
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <string_view>

namespace brelvantis {

// Why a text is not a number of the wanted type. Each caller words its own error.
enum class NumberError {
  kSyntax,  // not the syntax asked for
  kRange,   // well-formed, but beyond the type's range
};

// The whole text as an integer of type T written in base (2 to 36, digits then letters of
// either case): an optional "+" or "-", then one or more digits, nothing else (no blanks, no
// radix prefix, no digit separators; leading zeros are fine). Every character is checked
// before the range, so "99999999999z" is a syntax error, not a range error.
template <std::integral T>
std::expected<T, NumberError> ParseInteger(std::string_view text, int base);

// The whole text as an integer of type T written in decimal digits alone: one or more of 0-9
// and nothing else (no sign, no blank; leading zeros are fine), as counts and indexes are
// written. A value beyond the type's largest is kRange.
template <std::integral T>
std::expected<T, NumberError> ParseDigits(std::string_view text);

// Base 10 for integers. For floating-point types: an optional sign, digits with at most one
// point (at least one digit in all), then optionally "e" or "E", a sign and digits; no
// hexadecimal, no "inf" or "nan", no blanks. A value beyond the type's largest is kRange; one
// below its smallest becomes zero, keeping the sign.
template <class T>
requires std::integral<T> || std::floating_point<T> std::expected<T, NumberError> ParseDecimal(
    std::string_view text);

// ParseDecimal for floating-point types, but also "inf", "infinity" and "nan" after the
// optional sign, in any letter case.
template <std::floating_point T>
std::expected<T, NumberError> ParseDecimalOrSpecial(std::string_view text);

extern template std::expected<int32_t, NumberError> ParseInteger<int32_t>(std::string_view, int);
extern template std::expected<int64_t, NumberError> ParseInteger<int64_t>(std::string_view, int);
extern template std::expected<int32_t, NumberError> ParseDigits<int32_t>(std::string_view);
extern template std::expected<int64_t, NumberError> ParseDigits<int64_t>(std::string_view);
extern template std::expected<int32_t, NumberError> ParseDecimal<int32_t>(std::string_view);
extern template std::expected<int64_t, NumberError> ParseDecimal<int64_t>(std::string_view);
extern template std::expected<float, NumberError> ParseDecimal<float>(std::string_view);
extern template std::expected<double, NumberError> ParseDecimal<double>(std::string_view);
extern template std::expected<double, NumberError> ParseDecimalOrSpecial<double>(std::string_view);

}  // namespace brelvantis
