// SPDX-License-Identifier: MIT
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace brelvantis::cli {
namespace {

// Checks that TerminalSafe puts kControlStandIn in the place of control characters and leaves
// other text as it is. Each row pairs an input with the exact output, and one test compares them.
// Tab and line feed are control characters that stay. A C1 control such as c2 9b takes two bytes
// but is replaced once, and c2 a0, the first character past that range, is kept.
struct TerminalCase {
  const char* name;
  std::string text;
  std::string want;
  friend void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }
};

class TerminalSafeTest : public testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalSafeTest, Cases) { EXPECT_EQ(TerminalSafe(GetParam().text), GetParam().want); }

// A std::string, so that + can join it with the literals in the rows below.
const std::string kStandIn(kControlStandIn);

INSTANTIATE_TEST_SUITE_P(
    TerminalSafe, TerminalSafeTest,
    testing::Values(TerminalCase{"ordinary_title_unchanged", "Who? Me: Part 1/2",
                                 "Who? Me: Part 1/2"},
                    TerminalCase{"tab_and_line_feed_kept", "a\tb\nc", "a\tb\nc"},
                    TerminalCase{"escape_sequence_disarmed", "\x1b[2J", kStandIn + "[2J"},
                    TerminalCase{"carriage_return_bell_and_nul", std::string("a\rb\x07\0c", 6),
                                 "a" + kStandIn + "b" + kStandIn + kStandIn + "c"},
                    TerminalCase{"delete", "a\x7f", "a" + kStandIn},
                    TerminalCase{"c1_controls", "a\xc2\x80\xc2\x9b\xc2\x9f",
                                 "a" + kStandIn + kStandIn + kStandIn},
                    TerminalCase{"latin1_supplement_kept", "\xc2\xa0\xc2\xa9\xc3\xa9",
                                 "\xc2\xa0\xc2\xa9\xc3\xa9"},
                    TerminalCase{"lone_lead_byte_at_the_end_kept", "a\xc2", "a\xc2"},
                    TerminalCase{"emoji_kept", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::cli
