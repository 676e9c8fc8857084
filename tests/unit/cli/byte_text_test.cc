// SPDX-License-Identifier: MIT
#include "cli/byte_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace brelvantis::cli {
namespace {

// Checks how byte counts and whole numbers become text for people to read. Two tables, one for
// formatByteSize and one for formatThousands, each feed a parameterized test that calls the
// function once per row and compares the whole string. A row's name goes through PrintTo into the
// test name, so names must stay unique within a table and hold only letters, digits and
// underscores.
struct ByteSizeCase {
  const char* name;
  uint64_t input;
  const char* want;
  friend void PrintTo(const ByteSizeCase& c, std::ostream* os) { *os << c.name; }
};

class FormatByteSizeTest : public testing::TestWithParam<ByteSizeCase> {};

TEST_P(FormatByteSizeTest, Cases) {
  const ByteSizeCase& c = GetParam();
  EXPECT_EQ(formatByteSize(c.input), c.want) << "input " << c.input;
}

// Units step by 1000. From kB upward a value that rounds to less than 10 keeps one decimal: 9949
// is 9.949 and gives 9.9, while 9950 already gives 10. The unit is settled before rounding, so
// 999999 gives 1000 kB and not 1.0 MB. An exact half goes to the even digit: 10.5 to 10, 11.5 to
// 12.
INSTANTIATE_TEST_SUITE_P(
    FormatByteSize, FormatByteSizeTest,
    testing::Values(
        ByteSizeCase{"zero", 0, "0 B"}, ByteSizeCase{"nine", 9, "9 B"},
        ByteSizeCase{"ten", 10, "10 B"}, ByteSizeCase{"below_kilo", 999, "999 B"},
        ByteSizeCase{"kilo", 1000, "1.0 kB"}, ByteSizeCase{"one_and_a_half", 1500, "1.5 kB"},
        ByteSizeCase{"rounds_down", 9949, "9.9 kB"},
        ByteSizeCase{"rounds_up_to_two_digits", 9950, "10 kB"},
        ByteSizeCase{"no_decimal_from_ten", 12345, "12 kB"},
        ByteSizeCase{"printed_half_goes_to_even", 10500, "10 kB"},
        ByteSizeCase{"printed_half_goes_to_even_up", 11500, "12 kB"},
        ByteSizeCase{"stays_in_kilo_below_mega", 999999, "1000 kB"},
        ByteSizeCase{"mega", 1000000, "1.0 MB"}, ByteSizeCase{"tens_of_mega", 82854982, "83 MB"},
        ByteSizeCase{"giga", 1234567890, "1.2 GB"}, ByteSizeCase{"tera", 1000000000000, "1.0 TB"},
        ByteSizeCase{"peta", 5500000000000000, "5.5 PB"},
        ByteSizeCase{"exa", 1000000000000000000, "1.0 EB"},
        ByteSizeCase{"largest", std::numeric_limits<uint64_t>::max(), "18 EB"}),
    testing::PrintToStringParamName());

struct ThousandsCase {
  const char* name;
  int64_t input;
  const char* want;
  friend void PrintTo(const ThousandsCase& c, std::ostream* os) { *os << c.name; }
};

class FormatThousandsTest : public testing::TestWithParam<ThousandsCase> {};

TEST_P(FormatThousandsTest, Cases) {
  const ThousandsCase& c = GetParam();
  EXPECT_EQ(formatThousands(c.input), c.want) << "input " << c.input;
}

// The sign is not part of a group, so -999 gets no comma. The lowest int64_t has no positive
// counterpart in its type, so its digits cannot be had by simply negating the input.
INSTANTIATE_TEST_SUITE_P(
    FormatThousands, FormatThousandsTest,
    testing::Values(ThousandsCase{"zero", 0, "0"}, ThousandsCase{"one_group", 999, "999"},
                    ThousandsCase{"first_comma", 1000, "1,000"},
                    ThousandsCase{"inner_zeros_kept", 1000005, "1,000,005"},
                    ThousandsCase{"eight_digits", 24691356, "24,691,356"},
                    ThousandsCase{"negative_one_group", -999, "-999"},
                    ThousandsCase{"negative", -24691356, "-24,691,356"},
                    ThousandsCase{"largest", std::numeric_limits<int64_t>::max(),
                                  "9,223,372,036,854,775,807"},
                    ThousandsCase{"most_negative", std::numeric_limits<int64_t>::min(),
                                  "-9,223,372,036,854,775,808"}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::cli
