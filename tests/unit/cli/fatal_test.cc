// SPDX-License-Identifier: MIT
#include "cli/fatal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace brelvantis::cli {
namespace {

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // Copies the old value before setenv() runs, since changing the variable may invalidate the
    // pointer getenv() returned.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later local
    // time conversions.
    tzset();
  }
  ~TimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      // A variable that was not set is removed, not set to an empty string, which the C library
      // may treat as a different zone.
      unsetenv("TZ");
    }
    tzset();
  }
  // A copy would restore the old zone a second time, at the end of its own life.
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hour,
                                          int minute, int second) {
  // sys_days counts from the epoch in UTC, so the result doesn't depend on the TZ value in force.
  return std::chrono::sys_days(std::chrono::year(year) / month / day) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

struct FatalLineCase {
  const char* name;
  const char* zone;
  std::chrono::system_clock::time_point when;
  const char* want;
  friend void PrintTo(const FatalLineCase& c, std::ostream* os) { *os << c.name; }
};

class FatalLineTest : public testing::TestWithParam<FatalLineCase> {};

TEST_P(FatalLineTest, Cases) {
  const FatalLineCase& c = GetParam();
  // Needs a name: an unnamed temporary would be destroyed at the end of this statement, putting
  // the old zone back before FatalLine() runs.
  const TimeZone zone(c.zone);
  EXPECT_EQ(FatalLine(c.when, "get series: Not found"), c.want);
}

// POSIX zone strings count hours west of UTC, so "JST-9" is nine hours ahead (07:08:09 becomes
// 16:08:09) and "EST5" five behind, which moves 03:00 on 1 January to 22:00 the day before. The
// 999 ms are cut off; rounding would carry into the next year.
INSTANTIATE_TEST_SUITE_P(
    FatalLine, FatalLineTest,
    testing::Values(FatalLineCase{"two_digit_fields_padded", "UTC0", utc(2024, 3, 5, 7, 8, 9),
                                  "2024/03/05 07:08:09 get series: Not found\n"},
                    FatalLineCase{"local_time_ahead", "JST-9", utc(2024, 3, 5, 7, 8, 9),
                                  "2024/03/05 16:08:09 get series: Not found\n"},
                    FatalLineCase{"local_date_behind", "EST5", utc(2024, 1, 1, 3, 0, 0),
                                  "2023/12/31 22:00:00 get series: Not found\n"},
                    FatalLineCase{"fraction_of_second_dropped", "UTC0",
                                  utc(2024, 12, 31, 23, 59, 59) + std::chrono::milliseconds(999),
                                  "2024/12/31 23:59:59 get series: Not found\n"}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::cli
