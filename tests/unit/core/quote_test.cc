// SPDX-License-Identifier: MIT
#include "core/quote.h"

#include <gtest/gtest.h>

#include <string>

namespace brelvantis {
namespace {

// Checks Quote, which wraps a text in double quotes and escapes what would be invisible or
// ambiguous between them. Each row holds the raw bytes and the exact quoted form, and one test
// compares the two. Letters, CJK text and emoji pass through unchanged. An input containing a nul
// is built with an explicit length, because a plain literal would end there.
struct QuoteCase {
  const char* name;
  std::string input;
  const char* want;
  friend void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }
};

class QuoteTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteTest, Cases) {
  const QuoteCase& c = GetParam();
  EXPECT_EQ(Quote(c.input), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Quote, QuoteTest,
    testing::Values(
        QuoteCase{"empty", "", "\"\""}, QuoteCase{"plain", "List", "\"List\""},
        QuoteCase{"space_kept", "a b", "\"a b\""},
        QuoteCase{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        QuoteCase{"named_escapes", "\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        QuoteCase{"other_controls_as_hex", std::string("\x01\x1b\x7f", 3), "\"\\x01\\x1b\\x7f\""},
        QuoteCase{"nul", std::string("a\0b", 3), "\"a\\x00b\""},
        QuoteCase{"accented_letters_kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        QuoteCase{"cjk_kept", "\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
        QuoteCase{"emoji_kept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        QuoteCase{"c1_control", "\xc2\x85", "\"\\u0085\""},
        QuoteCase{"no_break_space", "\xc2\xa0", "\"\\u00a0\""},
        QuoteCase{"zero_width_space", "\xe2\x80\x8b", "\"\\u200b\""},
        QuoteCase{"byte_order_mark", "\xef\xbb\xbf", "\"\\ufeff\""},
        QuoteCase{"private_use", "\xee\x80\x80", "\"\\ue000\""},
        QuoteCase{"noncharacter", "\xef\xbf\xbf", "\"\\uffff\""},
        QuoteCase{"astral_private_use", "\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
        QuoteCase{"invalid_byte", "a\xff", "\"a\\xff\""},
        QuoteCase{"lone_continuation_byte", "\x80z", "\"\\x80z\""},
        QuoteCase{"truncated_sequence", "\xe2\x82", "\"\\xe2\\x82\""},
        QuoteCase{"overlong_form", "\xc0\xaf", "\"\\xc0\\xaf\""},
        QuoteCase{"encoded_surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        QuoteCase{"past_last_code_point", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis
