// SPDX-License-Identifier: MIT
#include "core/decimal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace brelvantis {
namespace {

// Every parser of the program reads numbers through these; the callers' own tables pin
// their wording. Here: the syntax and the range, for each type.
struct IntegerCase {
  const char* name;
  std::string text;
  int base;
  std::optional<int64_t> want32;  // as int32_t; nullopt: the error below
  std::optional<int64_t> want64;
  // Rows with malformed text can leave both errors out. A row whose number is too large must name
  // kRange for each width it does not fit: 2147483648 does so for int32 alone, 9223372036854775808
  // for both.
  NumberError error32 = NumberError::kSyntax;
  NumberError error64 = NumberError::kSyntax;
  // The printed name becomes the test's name, so it must be unique among the rows and use only
  // letters, digits and underscores.
  friend void PrintTo(const IntegerCase& c, std::ostream* os) { *os << c.name; }
};

class ParseIntegerTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(ParseIntegerTest, Cases) {
  const IntegerCase& c = GetParam();
  std::expected<int32_t, NumberError> got32 = ParseInteger<int32_t>(c.text, c.base);
  if (c.want32) {
    ASSERT_TRUE(got32) << "int32";
    EXPECT_EQ(*got32, *c.want32);
  } else {
    // The streamed *got32 is evaluated only when the assertion fails, which is when a value
    // exists; reading it from an expected that holds an error would be undefined.
    ASSERT_FALSE(got32) << "int32 " << *got32;
    EXPECT_EQ(got32.error(), c.error32);
  }
  std::expected<int64_t, NumberError> got64 = ParseInteger<int64_t>(c.text, c.base);
  if (c.want64) {
    ASSERT_TRUE(got64) << "int64";
    EXPECT_EQ(*got64, *c.want64);
  } else {
    ASSERT_FALSE(got64) << "int64 " << *got64;
    EXPECT_EQ(got64.error(), c.error64);
  }
  if (c.base == 10) {
    // Compares the whole expected, so ParseDecimal must agree with base 10 on the error as well as
    // on the value.
    EXPECT_EQ(ParseDecimal<int64_t>(c.text), got64);
    EXPECT_EQ(ParseDecimal<int32_t>(c.text), got32);
    // The digits-only parser reads the same, and refuses every sign.
    const bool sign = !c.text.empty() && (c.text.front() == '+' || c.text.front() == '-');
    const std::unexpected<NumberError> syntax(NumberError::kSyntax);
    // A leading sign is a syntax error here whatever follows it. "+7" is refused although
    // ParseDecimal reads 7, and "-9223372036854775808" gives kSyntax for int32 where ParseDecimal
    // gives kRange.
    EXPECT_EQ(ParseDigits<int64_t>(c.text), sign ? syntax : got64);
    EXPECT_EQ(ParseDigits<int32_t>(c.text), sign ? syntax : got32);
  }
}

constexpr NumberError kSyntax = NumberError::kSyntax;
constexpr NumberError kRange = NumberError::kRange;

// Syntax is judged over the whole text before range, so twenty nines followed by a z are kSyntax,
// not kRange. The sign counts towards the range in each base: hexadecimal 80000000 is 2147483648,
// one past the int32 maximum, while -80000000 is exactly INT32_MIN.
INSTANTIATE_TEST_SUITE_P(
    Decimal, ParseIntegerTest,
    ::testing::Values(
        IntegerCase{"zero", "0", 10, 0, 0}, IntegerCase{"leading_zeros", "00042", 10, 42, 42},
        IntegerCase{"plus", "+7", 10, 7, 7}, IntegerCase{"minus", "-5", 10, -5, -5},
        IntegerCase{"int32_max", "2147483647", 10, 2147483647, 2147483647},
        IntegerCase{"int32_min", "-2147483648", 10, INT32_MIN, INT32_MIN},
        IntegerCase{"past_int32", "2147483648", 10, std::nullopt, 2147483648, kRange},
        IntegerCase{"int64_min", "-9223372036854775808", 10, std::nullopt, INT64_MIN, kRange},
        IntegerCase{"past_int64", "9223372036854775808", 10, std::nullopt, std::nullopt, kRange,
                    kRange},
        IntegerCase{"empty", "", 10, std::nullopt, std::nullopt},
        IntegerCase{"lone_sign", "-", 10, std::nullopt, std::nullopt},
        IntegerCase{"two_signs", "+-1", 10, std::nullopt, std::nullopt},
        IntegerCase{"minus_plus", "-+1", 10, std::nullopt, std::nullopt},
        IntegerCase{"leading_blank", " 1", 10, std::nullopt, std::nullopt},
        IntegerCase{"trailing_blank", "1 ", 10, std::nullopt, std::nullopt},
        IntegerCase{"trailing_letter", "12a", 10, std::nullopt, std::nullopt},
        IntegerCase{"syntax_before_range", "99999999999999999999z", 10, std::nullopt, std::nullopt},
        IntegerCase{"radix_prefix", "0x10", 10, std::nullopt, std::nullopt},
        IntegerCase{"digit_separator", "1_000", 10, std::nullopt, std::nullopt},
        IntegerCase{"fraction", "1.0", 10, std::nullopt, std::nullopt},
        IntegerCase{"hex_both_cases", "fF", 16, 255, 255},
        IntegerCase{"hex_past_int32", "80000000", 16, std::nullopt, 2147483648, kRange},
        IntegerCase{"hex_negative_int32_min", "-80000000", 16, INT32_MIN, INT32_MIN},
        IntegerCase{"hex_not_a_digit", "1g", 16, std::nullopt, std::nullopt},
        IntegerCase{"octal", "17", 8, 15, 15},
        IntegerCase{"octal_not_a_digit", "8", 8, std::nullopt, std::nullopt}),
    ::testing::PrintToStringParamName());

struct FloatCase {
  const char* name;
  std::string text;
  std::optional<double> want = std::nullopt;  // nullopt: the error below; as float and double
  NumberError error = NumberError::kSyntax;
  // Needed for 1e39, which is beyond the largest float, about 3.4e38, but an ordinary double. The
  // test returns before the double half for such a row.
  bool floatOnly = false;  // the value or error holds for float, not double
  friend void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }
};

class ParseFloatTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(ParseFloatTest, Cases) {
  const FloatCase& c = GetParam();
  std::expected<float, NumberError> got = ParseDecimal<float>(c.text);
  if (c.want) {
    ASSERT_TRUE(got);
    // Exact comparison works because the values in the table, such as 12.5 and 2.5, have exact
    // binary forms in both types.
    EXPECT_EQ(*got, static_cast<float>(*c.want));
    // -0.0 == 0.0 holds, so the comparison above cannot see a lost sign; the row "-1e-400" depends
    // on this check.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.want));
  } else {
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error(), c.error);
  }
  if (c.floatOnly) return;
  std::expected<double, NumberError> got64 = ParseDecimal<double>(c.text);
  if (c.want) {
    ASSERT_TRUE(got64);
    EXPECT_EQ(*got64, *c.want);
  } else {
    ASSERT_FALSE(got64) << *got64;
    EXPECT_EQ(got64.error(), c.error);
  }
}

// The two ends of the range differ: 1e400 is kRange, while 1e-400 is read as zero. That holds even
// when the exponent itself is too long for 64 bits, as in 1e-99999999999999999999. With nothing
// but zero digits the exponent does not matter, so 0.000e400 is 0. The words inf and nan are
// syntax errors for ParseDecimal.
INSTANTIATE_TEST_SUITE_P(
    Decimal, ParseFloatTest,
    ::testing::Values(FloatCase{"integer", "12", 12}, FloatCase{"fraction", "12.5", 12.5},
                      FloatCase{"leading_point", ".5", 0.5}, FloatCase{"trailing_point", "5.", 5},
                      FloatCase{"plus", "+1.5", 1.5}, FloatCase{"minus", "-2", -2},
                      FloatCase{"exponent", "1e3", 1000}, FloatCase{"exponent_sign", "25E-1", 2.5},
                      FloatCase{"float_overflow", "1e39", std::nullopt, kRange, true},
                      FloatCase{"overflow", "1e400", std::nullopt, kRange},
                      FloatCase{"underflow_is_zero", "1e-400", 0.0},
                      FloatCase{"negative_underflow_keeps_sign", "-1e-400", -0.0},
                      FloatCase{"huge_negative_exponent", "1e-99999999999999999999", 0.0},
                      FloatCase{"zeros_before_digits", "0.000e400", 0.0}, FloatCase{"empty", ""},
                      FloatCase{"lone_point", "."}, FloatCase{"lone_sign", "-"},
                      FloatCase{"two_signs", "--1"}, FloatCase{"exponent_without_digits", "1e"},
                      FloatCase{"two_points", "1.2.3"}, FloatCase{"blank", " 1"},
                      FloatCase{"hexadecimal", "0x1p3"}, FloatCase{"inf", "inf"},
                      FloatCase{"nan", "nan"}),
    ::testing::PrintToStringParamName());

TEST(Decimal, SpecialValuesOnlyWhenAsked) {
  EXPECT_EQ(ParseDecimalOrSpecial<double>("1.5"), 1.5);
  // Special words are matched without regard to case, and infinity is taken in its short and its
  // long form.
  EXPECT_EQ(ParseDecimalOrSpecial<double>("INF"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ParseDecimalOrSpecial<double>("-Infinity"), -std::numeric_limits<double>::infinity());
  std::expected<double, NumberError> nan = ParseDecimalOrSpecial<double>("NaN");
  // NaN is unequal to itself, so it cannot be compared like the others; the value is checked for
  // presence, then tested with isnan.
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
  // The word must match to its end: "infinite" begins with "inf" but is refused.
  EXPECT_EQ(ParseDecimalOrSpecial<double>("infinite"), std::unexpected(NumberError::kSyntax));
  // Accepting the word for infinity does not turn an overflowing number into one.
  EXPECT_EQ(ParseDecimalOrSpecial<double>("1e400"), std::unexpected(NumberError::kRange));
}

}  // namespace
}  // namespace brelvantis
