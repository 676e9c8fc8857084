// SPDX-License-Identifier: MIT
#include "service/float_text.h"

#include <charconv>
#include <cmath>

#include "core/decimal.h"
#include "core/quote.h"

namespace brelvantis::service {

// Converts 32-bit floats to text and back. Formatting takes the shortest digits from to_chars and
// places the decimal point itself; parsing leaves the reading to ParseDecimal and words its
// failures. NaN and the infinities return first because their text has no exponent to split off.
std::string FormatFloat32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  // Shortest round-trip digits, in the form "-d.ddde+XX".
  char buffer[64];
  // A float needs at most 15 characters here, as in "-1.17549435e-38", so the buffer cannot run
  // out and r.ec is not looked at.
  std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(r.ptr - buffer));

  std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  // to_chars wrote it, so it parses: "e+06", "e-05".
  const int exponent = ParseDecimal<int32_t>(sci.substr(e + 1)).value_or(0);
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
  // For 2.5e-03 the exponent -3 gives two zeros after the point, then "25": "0.0025".
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // 1.25e+01 has two integer digits, so "125" splits into "12.5"; 1e+02 has three, so "1" is
  // padded to "100".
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
  std::expected<float, NumberError> value = ParseDecimal<float>(text);
  if (value) return *value;
  if (value.error() == NumberError::kRange) return Fail("number: out of range " + Quote(text));
  return Fail("number: invalid syntax " + Quote(text));
}

}  // namespace brelvantis::service
