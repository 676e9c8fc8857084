// SPDX-License-Identifier: MIT
#include "service/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace brelvantis::service {
namespace {

struct FormatCase {
  const char* name;
  float value;
  const char* want;
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class FormatFloat32Test : public ::testing::TestWithParam<FormatCase> {};

// Compares exact text, so a change in notation, in the number of digits or in the exponent's width
// shows up here.
TEST_P(FormatFloat32Test, Cases) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(FormatFloat32(c.value), c.want);
}

// Plain notation covers sizes from 0.0001 to just under a million: 999999 stays "999999", while
// 1e6 becomes "1e+06" and 2.5e-5 becomes "2.5e-05". The exponent has a sign and at least two
// digits. The digits are the fewest that still identify the float, so 16777216 keeps all eight of
// its digits and the smallest denormal needs just one. Infinity carries its sign even when
// positive.
INSTANTIATE_TEST_SUITE_P(
    FormatFloat32, FormatFloat32Test,
    ::testing::Values(
        FormatCase{"zero", 0.0f, "0"}, FormatCase{"negative_zero", -0.0f, "-0"},
        FormatCase{"whole", 12.0f, "12"}, FormatCase{"half", 12.5f, "12.5"},
        FormatCase{"below_one", 0.5f, "0.5"}, FormatCase{"one_and_a_half", 1.5f, "1.5"},
        // The float nearest 0.3 prints as 0.3, not as the double it widens to.
        FormatCase{"shortest_not_widened", 0.3f, "0.3"}, FormatCase{"negative", -12.5f, "-12.5"},
        FormatCase{"trailing_zeros_of_whole", 100000.0f, "100000"},
        FormatCase{"largest_plain", 999999.0f, "999999"},
        FormatCase{"one_million_is_exponent", 1e6f, "1e+06"},
        FormatCase{"exponent_with_digits", 1234567.0f, "1.234567e+06"},
        FormatCase{"large_exponent", 1e21f, "1e+21"},
        FormatCase{"largest_float", std::numeric_limits<float>::max(), "3.4028235e+38"},
        FormatCase{"smallest_plain", 0.0001f, "0.0001"},
        FormatCase{"small_plain_digits", 0.00012f, "0.00012"},
        FormatCase{"small_exponent", 2.5e-5f, "2.5e-05"},
        FormatCase{"denormal", std::numeric_limits<float>::denorm_min(), "1e-45"},
        FormatCase{"negative_exponent_form", -2.5e-5f, "-2.5e-05"},
        FormatCase{"nan", std::numeric_limits<float>::quiet_NaN(), "NaN"},
        FormatCase{"plus_infinity", std::numeric_limits<float>::infinity(), "+Inf"},
        FormatCase{"minus_infinity", -std::numeric_limits<float>::infinity(), "-Inf"},
        FormatCase{"small_whole", 3.0f, "3"}, FormatCase{"negative_fraction", -1.5f, "-1.5"},
        FormatCase{"small_trailing_zeros", 100.0f, "100"},
        // The shortest text for the float, not for the double it widens to (0.100000001...).
        FormatCase{"shortest_for_float", 0.1f, "0.1"},
        FormatCase{"seven_digits", 123456.7f, "123456.7"},
        FormatCase{"exponent_with_mantissa_digits", 16777216.0f, "1.6777216e+07"},
        FormatCase{"two_digit_exponent", 1e10f, "1e+10"}),
    ::testing::PrintToStringParamName());

struct ParseCase {
  const char* name;
  const char* text;
  bool ok;
  float want;  // when ok
  friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class ParseFloat32Test : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFloat32Test, Cases) {
  const ParseCase& c = GetParam();
  Result<float> got = ParseFloat32(c.text);
  if (!c.ok) {
    // The value is read only when this assertion fails, which means that parsing succeeded and
    // there is a value to show.
    ASSERT_FALSE(got) << "parsed as " << *got;
    // The offending text is named, so a broken page can be told apart.
    EXPECT_NE(got.error().message().find(std::string("\"") + c.text + "\""), std::string::npos)
        << got.error().message();
    return;
  }
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, c.want);
  // Needed because -0.0f and 0.0f compare equal. Without it, "-1e-50" could lose its sign
  // unnoticed.
  EXPECT_EQ(std::signbit(*got), std::signbit(c.want));
}

// The border lies about halfway between this value and the next power of two, near 3.40282357e38.
// "3.4028235e38" is below it and rounds to this value; "3.4028236e38" is above it and overflows.
constexpr float kMax = std::numeric_limits<float>::max();

// Too small is accepted as zero, too large is an error. The size of the result decides, not the
// exponent: "0e99999999999" is zero, while "0000.0001e43" is 1e39 and overflows. The longest
// exponents don't fit in 64 bits, so they can't simply be read as an integer. The whole text must
// be used, which rules out blanks, a second point and "1_000". "1e-45" rounds up to the smallest
// denormal, about 1.4e-45.
INSTANTIATE_TEST_SUITE_P(
    ParseFloat32, ParseFloat32Test,
    ::testing::Values(
        ParseCase{"whole", "12", true, 12.0f}, ParseCase{"fraction", "12.5", true, 12.5f},
        ParseCase{"plus_sign", "+3", true, 3.0f}, ParseCase{"minus_sign", "-2.5", true, -2.5f},
        ParseCase{"leading_point", ".5", true, 0.5f}, ParseCase{"trailing_point", "5.", true, 5.0f},
        ParseCase{"leading_zeros", "00012", true, 12.0f},
        ParseCase{"exponent", "1e3", true, 1000.0f},
        ParseCase{"capital_exponent_signed", "1E-2", true, 0.01f},
        ParseCase{"rounds_to_nearest_float", "0.1", true, 0.1f},
        ParseCase{"largest_float", "3.4028235e38", true, kMax},
        ParseCase{"underflow_is_zero", "1e-50", true, 0.0f},
        ParseCase{"negative_underflow_keeps_sign", "-1e-50", true, -0.0f},
        ParseCase{"huge_negative_exponent", "1e-99999999999999999999", true, 0.0f},
        ParseCase{"zero_with_huge_exponent", "0e99999999999", true, 0.0f},
        ParseCase{"denormal", "1e-45", true, std::numeric_limits<float>::denorm_min()},
        ParseCase{"overflow", "1e39", false, 0}, ParseCase{"negative_overflow", "-1e39", false, 0},
        ParseCase{"just_past_largest", "3.4028236e38", false, 0},
        ParseCase{"huge_exponent", "1e99999999999999999999", false, 0},
        ParseCase{"leading_zeros_hide_overflow", "0000.0001e43", false, 0},
        ParseCase{"word", "twelve", false, 0}, ParseCase{"empty", "", false, 0},
        ParseCase{"leading_blank", " 1", false, 0}, ParseCase{"trailing_blank", "1 ", false, 0},
        ParseCase{"hexadecimal", "0x10", false, 0}, ParseCase{"infinity", "inf", false, 0},
        ParseCase{"infinity_word", "Infinity", false, 0}, ParseCase{"nan", "nan", false, 0},
        ParseCase{"exponent_without_digits", "1e", false, 0},
        ParseCase{"exponent_sign_only", "1e+", false, 0}, ParseCase{"point_only", ".", false, 0},
        ParseCase{"sign_only", "+", false, 0}, ParseCase{"two_signs", "+-1", false, 0},
        ParseCase{"two_points", "1.2.3", false, 0},
        ParseCase{"digit_separator", "1_000", false, 0}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::service
