// SPDX-License-Identifier: MIT
#include "cli/duration_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace brelvantis::cli {
namespace {

struct DurationCase {
  const char* name;
  int64_t nanoseconds;
  const char* want;
  // testing::PrintToStringParamName() builds each test's name from what this prints, so a case's
  // name must be unique within its instantiation and hold just letters, digits and underscores.
  friend void PrintTo(const DurationCase& c, std::ostream* os) { *os << c.name; }
};

class FormatDurationTest : public testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, Cases) {
  const DurationCase& c = GetParam();
  EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(c.nanoseconds)), c.want);
}

// Typed as 64 bits so that products such as 7201 * kSecond, about 7.2e12, don't overflow a 32-bit
// int.
constexpr int64_t kSecond = 1'000'000'000;

// Below a second the text has one unit with a decimal fraction whose trailing zeros are dropped:
// 12'500 ns gives 12.5 microseconds. From a minute up, the smaller units stay even when zero, so
// 7201 s = 2 * 3600 + 0 * 60 + 1 gives "2h0m1s". The most negative value has a magnitude one above
// the largest int64_t, so it can't be negated in that type; its text ends in 808 where the largest
// ends in 807.
INSTANTIATE_TEST_SUITE_P(
    FormatDuration, FormatDurationTest,
    testing::Values(DurationCase{"zero", 0, "0s"}, DurationCase{"one_nanosecond", 1, "1ns"},
                    DurationCase{"nanoseconds", 300, "300ns"},
                    DurationCase{"microsecond_exact", 1'000, "1\u00b5s"},
                    DurationCase{"microseconds_with_fraction", 12'500, "12.5\u00b5s"},
                    DurationCase{"microseconds_three_decimals", 999'999, "999.999\u00b5s"},
                    DurationCase{"milliseconds_with_fraction", 850'500'000, "850.5ms"},
                    DurationCase{"milliseconds_six_decimals", 1'000'001, "1.000001ms"},
                    DurationCase{"one_second", kSecond, "1s"},
                    DurationCase{"seconds", 45 * kSecond, "45s"},
                    DurationCase{"nine_decimals", kSecond + 1, "1.000000001s"},
                    DurationCase{"minutes_and_fraction", 62 * kSecond + kSecond / 2, "1m2.5s"},
                    DurationCase{"minute_exact", 60 * kSecond, "1m0s"},
                    DurationCase{"hours_keep_zero_minutes", 7201 * kSecond, "2h0m1s"},
                    DurationCase{"hour_exact", 3600 * kSecond, "1h0m0s"},
                    DurationCase{"negative", -(kSecond + kSecond / 2), "-1.5s"},
                    DurationCase{"negative_small", -300, "-300ns"},
                    DurationCase{"largest", std::numeric_limits<int64_t>::max(),
                                 "2562047h47m16.854775807s"},
                    DurationCase{"most_negative", std::numeric_limits<int64_t>::min(),
                                 "-2562047h47m16.854775808s"}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::cli
