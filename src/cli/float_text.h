#pragma once

#include <string>

namespace brelvantis::cli {

// The shortest decimal text that reads back as the same 32-bit float, as "%v" shows it:
// "3", "12.5", "0.0001"; exponent form below 1e-4 and from 1e+06 up ("2.5e-05", "1e+06");
// "-0", "+Inf", "-Inf", "NaN" for the special values.
std::string FormatFloat32(float value);

}  // namespace brelvantis::cli
