// SPDX-License-Identifier: MIT
#include "cli/file_name.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/quality_label.h"

namespace brelvantis::cli {
namespace {

struct SanitizeCase {
  const char* name;
  // A std::string, not a C string, so that a case can hold a NUL inside its text.
  std::string input;
  std::string want;
  friend void PrintTo(const SanitizeCase& c, std::ostream* os) { *os << c.name; }
};

class SanitizeFileNameTest : public testing::TestWithParam<SanitizeCase> {};

TEST_P(SanitizeFileNameTest, Cases) {
  const SanitizeCase& c = GetParam();
  EXPECT_EQ(sanitizeFileName(c.input), c.want);
}

// Characters are removed, not replaced, so "1/2" becomes "12" and a name made up of such
// characters becomes empty. Dots stay, but without separators "../../etc/passwd" is a single name.
// The NUL case passes the length 13 (5 + 1 + 7 characters), because the constructor without a
// length would stop at the NUL. Some literals are split since a hex escape takes in every hex
// digit after it: "\x01d" would be one escape. The bytes c2 80 and c2 9f are the first and last C1
// controls in UTF-8; c2 a0, the next character, is kept.
INSTANTIATE_TEST_SUITE_P(
    SanitizeFileName, SanitizeFileNameTest,
    testing::Values(SanitizeCase{"plain_kept", "s1e3 - Pilot [720p][sub]",
                                 "s1e3 - Pilot [720p][sub]"},
                    SanitizeCase{"title_with_punctuation", "s1e3 - Who? Me: Part 1/2 [720p][sub]",
                                 "s1e3 - Who Me Part 12 [720p][sub]"},
                    SanitizeCase{"all_nine_removed", "a\\b/c:d*e?f\"g<h>i|j", "abcdefghij"},
                    SanitizeCase{"only_removed_characters", "\\/:*?\"<>|", ""},
                    SanitizeCase{"path_becomes_a_name", "../../etc/passwd", "....etcpasswd"},
                    SanitizeCase{"drive_and_backslashes", "C:\\videos\\ep", "Cvideosep"},
                    SanitizeCase{"non_ascii_kept", "\xc3\xa9pisode \xe6\x97\xa5 \xf0\x9f\x98\x80",
                                 "\xc3\xa9pisode \xe6\x97\xa5 \xf0\x9f\x98\x80"},
                    // A NUL would end the name early at the file system; it goes like the nine.
                    SanitizeCase{"nul_removed", std::string("Pilot\0 Part 2", 13), "Pilot Part 2"},
                    // No control character may reach a file name: listing it could drive the
                    // terminal. Other non-ASCII characters, a no-break space among them, stay.
                    SanitizeCase{"controls_removed",
                                 "a\tb\nc\x1b[1m\x7f\x01"
                                 "d",
                                 "abc[1md"},
                    SanitizeCase{"c1_controls_removed",
                                 "a\xc2\x80"
                                 "b\xc2\x9f\xc2\xa0"
                                 "c",
                                 "ab\xc2\xa0"
                                 "c"},
                    SanitizeCase{"empty", "", ""}),
    testing::PrintToStringParamName());

// Each limit is checked together with the value after it: 1500 is still "SD" and 1501 is "720p",
// with the next steps after 2500 and 4000. Above 4000 the label is empty, and a negative rate
// counts as "SD".
TEST(QualityLabel, BoundariesAreInclusiveOnTheUpperSide) {
  const struct {
    int32_t bitRate;
    const char* want;
  } cases[] = {{-1, "SD"},      {0, "SD"},       {750, "SD"},    {1500, "SD"},
               {1501, "720p"},  {2000, "720p"},  {2500, "720p"}, {2501, "1080p"},
               {3500, "1080p"}, {4000, "1080p"}, {4001, ""},     {2147483647, ""}};
  // The rate is added to the failure message because the cases share one test and have no names of
  // their own.
  for (const auto& c : cases) EXPECT_EQ(qualityLabel(c.bitRate), c.want) << c.bitRate;
}

}  // namespace
}  // namespace brelvantis::cli
