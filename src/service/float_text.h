// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace brelvantis::service {

// The default text of a 32-bit float: the shortest decimal that reads back as the same value,
// plain notation for decimal exponents -4 to 5 ("12", "12.5", "0.0001", "100000"), exponent
// notation outside it ("1e+06", "2.5e-05"); "NaN", "+Inf" and "-Inf" for the special values.
std::string FormatFloat32(float value);

// Parses decimal notation (optional sign, digits with an optional point, optional exponent)
// as the nearest 32-bit float. Hexadecimal, "inf", "nan", blanks and anything after the
// number are refused; a value beyond the largest float is an error, one below the smallest
// becomes zero.
Result<float> ParseFloat32(std::string_view text);

}  // namespace brelvantis::service
