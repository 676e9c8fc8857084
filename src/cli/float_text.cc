/*
 * Turns a float into text in steps: special values return early, std::to_chars supplies the sign,
 * digits and exponent, and the exponent then picks exponent form, a zero-led fraction or plain
 * positional digits.
 */
#include "cli/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace brelvantis::cli {

std::string FormatFloat32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  // to_chars picks the shortest digits that round-trip; its scientific form gives them with
  // the decimal exponent, from which the layout is chosen.
  char buffer[64];
  const std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<size_t>(r.ptr - buffer));
  const size_t ePos = sci.find('e');
  std::string_view mantissa = sci.substr(0, ePos);
  // atoi takes the sign and the leading zero: "-05" gives -5.
  const int exponent = std::atoi(std::string(sci.substr(ePos + 1)).c_str());

  std::string out;
  if (!mantissa.empty() && mantissa[0] == '-') {
    out = "-";
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }

  if (exponent < -4 || exponent >= 6) {
    out += digits[0];
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
  }
  if (exponent < 0) {
    // 0.0012 has digits "12" and exponent -3, so two zeros go between the point and the digits.
    out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    return out;
  }
  const size_t intDigits = static_cast<size_t>(exponent) + 1;
  // 1200 has digits "12" and exponent 3, so two zeros fill its four integer places; 12.5 has "125"
  // and exponent 1, so the point follows two digits.
  if (digits.size() <= intDigits) {
    out += digits + std::string(intDigits - digits.size(), '0');
  } else {
    out += digits.substr(0, intDigits) + "." + digits.substr(intDigits);
  }
  return out;
}

}  // namespace brelvantis::cli
