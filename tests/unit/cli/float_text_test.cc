/*
 * Checks the exact text FormatFloat32() gives for a float, from zero and ordinary fractions to the
 * limits of the type, infinities and NaN. Each case pairs an input with the expected string, and
 * one parameterized test compares them.
 */
#include "cli/float_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace brelvantis::cli {
namespace {

struct FloatCase {
  const char* name;
  float input;
  const char* want;
  friend void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }
};

class FormatFloat32Test : public testing::TestWithParam<FloatCase> {};

TEST_P(FormatFloat32Test, Cases) {
  const FloatCase& c = GetParam();
  // Comparing text, not numbers, tells "-0" from "0", which are equal as floats, and lets NaN be
  // checked although it equals nothing.
  EXPECT_EQ(FormatFloat32(c.input), c.want);
}

// The form depends on magnitude, not on the count of digits: 123456.7 is written out, while 1e6
// and above, and values below 0.0001, take an exponent with a sign and at least two digits.
INSTANTIATE_TEST_SUITE_P(
    FormatFloat32, FormatFloat32Test,
    testing::Values(
        FloatCase{"zero", 0.0f, "0"}, FloatCase{"negative_zero", -0.0f, "-0"},
        FloatCase{"whole", 3.0f, "3"}, FloatCase{"half_step", 12.5f, "12.5"},
        FloatCase{"below_one", 0.5f, "0.5"}, FloatCase{"negative", -1.5f, "-1.5"},
        FloatCase{"trailing_zeros_of_whole", 100.0f, "100"},
        // The shortest text for the float, not for the double it widens to (0.100000001...).
        FloatCase{"shortest_for_float", 0.1f, "0.1"},
        FloatCase{"seven_digits", 123456.7f, "123456.7"},
        FloatCase{"largest_without_exponent", 999999.0f, "999999"},
        FloatCase{"one_million", 1e6f, "1e+06"},
        FloatCase{"exponent_with_mantissa_digits", 16777216.0f, "1.6777216e+07"},
        FloatCase{"smallest_without_exponent", 0.0001f, "0.0001"},
        FloatCase{"small_exponent", 2.5e-5f, "2.5e-05"},
        FloatCase{"three_digit_exponent_not_needed", 1e10f, "1e+10"},
        FloatCase{"largest_float", std::numeric_limits<float>::max(), "3.4028235e+38"},
        FloatCase{"smallest_subnormal", std::numeric_limits<float>::denorm_min(), "1e-45"},
        FloatCase{"negative_exponent_form", -2.5e-5f, "-2.5e-05"},
        FloatCase{"infinity", std::numeric_limits<float>::infinity(), "+Inf"},
        FloatCase{"negative_infinity", -std::numeric_limits<float>::infinity(), "-Inf"},
        FloatCase{"not_a_number", std::numeric_limits<float>::quiet_NaN(), "NaN"}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::cli
