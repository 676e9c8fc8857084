// SPDX-License-Identifier: MIT
#include "html/char_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe_tokens.h"
#include "html/entities_table.h"
#include "html/tokenizer.h"

namespace brelvantis::html {
namespace {

// The reference is written both in an attribute value and in text, so each row checks the
// two contexts, which differ only for legacy names written without ";".
struct ReferenceCase {
  const char* name;  // test name: References/ReferenceTest.InTextAndAttribute/amp
  // The bytes go into the markup unescaped, so a row must hold no double quote, which would end
  // the attribute value early, and no "<" that could open another tag.
  const char* written;
  const char* inText;
  const char* inAttribute;
  // PrintToStringParamName builds the test's suffix from this output, so names must be unique
  // within one instantiation and use only letters, digits and underscores.
  friend void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }
};

class ReferenceTest : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ReferenceTest, InTextAndAttribute) {
  const ReferenceCase& c = GetParam();
  const std::string written = c.written;
  // For "&ampx" the input is <a x="&ampx">&ampx. The closing quote follows the attribute's copy,
  // while the text's copy runs to the end of the input, so rows such as "&#" also check that
  // decoding stops there.
  Tokenizer tokenizer("<a x=\"" + written + "\">" + written);
  Token tag;
  Token text;
  ASSERT_TRUE(tokenizer.Next(tag));
  ASSERT_TRUE(tokenizer.Next(text));
  // Fatal on a mismatch, because attributes[0] is read below.
  ASSERT_EQ(tag.attributes.size(), 1u);
  EXPECT_EQ(text.data, c.inText) << "written: " << written;
  EXPECT_EQ(tag.attributes[0].value, c.inAttribute) << "written: " << written;
  Token after;
  // The text has to arrive as one token. If a reference that stays undecoded split it, the rest
  // would turn up here.
  EXPECT_FALSE(tokenizer.Next(after));
}

// In an attribute, a legacy name without ";" stays as written when a letter, digit or "=" follows,
// which keeps query strings such as "?a=1&copy=2" whole; before "-" or at the end it decodes. In
// text the longest known prefix wins: "&notit;" gives U+00AC and then "it;", while "&notin;"
// matches in full. The expected bytes for "&copy2" are two literals because "\xA92" would be read
// as a single hex escape.
INSTANTIATE_TEST_SUITE_P(
    Named, ReferenceTest,
    testing::Values(
        ReferenceCase{"amp", "&amp;", "&", "&"},
        ReferenceCase{"legacy_without_semicolon", "&amp", "&", "&"},
        ReferenceCase{"legacy_before_letter", "&ampx", "&x", "&ampx"},
        ReferenceCase{"legacy_before_digit", "&copy2",
                      "\xC2\xA9"
                      "2",
                      "&copy2"},
        ReferenceCase{"legacy_before_equals", "?a=1&copy=2", "?a=1\xC2\xA9=2", "?a=1&copy=2"},
        ReferenceCase{"legacy_before_other_punctuation", "&amp-x", "&-x", "&-x"},
        ReferenceCase{"semicolon_form_before_letter", "&amp;x", "&x", "&x"},
        ReferenceCase{"longest_legacy_prefix", "&notit;",
                      "\xC2\xAC"
                      "it;",
                      "&notit;"},
        ReferenceCase{"full_name_beats_legacy_prefix", "&notin;", "\xE2\x88\x89", "\xE2\x88\x89"},
        ReferenceCase{"modern_name_needs_semicolon", "&hellip", "&hellip", "&hellip"},
        ReferenceCase{"unknown_name", "&foo;", "&foo;", "&foo;"},
        ReferenceCase{"names_are_case_sensitive", "&Amp;", "&Amp;", "&Amp;"},
        ReferenceCase{"capital_legacy_name", "&AMP;", "&", "&"},
        ReferenceCase{"two_code_points", "&NotEqualTilde;", "\xE2\x89\x82\xCC\xB8",
                      "\xE2\x89\x82\xCC\xB8"},
        ReferenceCase{"longest_name", "&CounterClockwiseContourIntegral;", "\xE2\x88\xB3",
                      "\xE2\x88\xB3"},
        ReferenceCase{"longer_than_any_name", "&CounterClockwiseContourIntegralx;",
                      "&CounterClockwiseContourIntegralx;", "&CounterClockwiseContourIntegralx;"},
        ReferenceCase{"nbsp", "&nbsp;", "\xC2\xA0", "\xC2\xA0"},
        ReferenceCase{"ampersand_before_space", "a & b", "a & b", "a & b"},
        ReferenceCase{"ampersand_at_end", "x&", "x&", "x&"},
        ReferenceCase{"ampersand_before_reference", "&&amp;", "&&", "&&"}),
    testing::PrintToStringParamName());

// Both columns agree in each row, since numeric references have no attribute exception. 0x80 to
// 0x9F are read as windows-1252 where it defines a character: 150 is 0x96, so it gives U+2013, but
// 0x81 stays U+0081. Zero, surrogates and values past 0x10FFFF become U+FFFD. The 23-digit number
// does not fit in 64 bits, so a sum that wrapped could land on a valid code point.
INSTANTIATE_TEST_SUITE_P(
    Numeric, ReferenceTest,
    testing::Values(
        ReferenceCase{"decimal", "&#65;", "A", "A"},
        ReferenceCase{"decimal_without_semicolon", "&#65x", "Ax", "Ax"},
        ReferenceCase{"hex", "&#x41;", "A", "A"},
        ReferenceCase{"hex_capital_x_and_digits", "&#X6A;", "j", "j"},
        ReferenceCase{"hex_stops_at_non_hex", "&#x41g", "Ag", "Ag"},
        ReferenceCase{"leading_zeros", "&#0000065;", "A", "A"},
        ReferenceCase{"four_byte_utf8", "&#x1F600;", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        ReferenceCase{"largest_code_point", "&#x10FFFF;", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        ReferenceCase{"no_digits", "&#;", "&#;", "&#;"},
        ReferenceCase{"no_hex_digits", "&#x;", "&#x;", "&#x;"},
        ReferenceCase{"hash_at_end", "&#", "&#", "&#"},
        ReferenceCase{"zero_replaced", "&#0;", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        ReferenceCase{"past_unicode_replaced", "&#x110000;", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        ReferenceCase{"huge_number_replaced", "&#99999999999999999999999;", "\xEF\xBF\xBD",
                      "\xEF\xBF\xBD"},
        ReferenceCase{"surrogate_replaced", "&#xD800;", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
        ReferenceCase{"windows_1252_euro", "&#x80;", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        ReferenceCase{"windows_1252_en_dash", "&#150;", "\xE2\x80\x93", "\xE2\x80\x93"},
        ReferenceCase{"windows_1252_last", "&#x9F;", "\xC5\xB8", "\xC5\xB8"},
        ReferenceCase{"undefined_in_windows_1252_kept", "&#x81;", "\xC2\x81", "\xC2\x81"},
        ReferenceCase{"carriage_return_kept", "&#13;", "\r", "\r"},
        ReferenceCase{"noncharacter_kept", "&#xFFFF;", "\xEF\xBF\xBF", "\xEF\xBF\xBF"}),
    testing::PrintToStringParamName());

// The table is searched by binary search: a wrong order would hide references silently.
TEST(NamedReferenceTable, IsStrictlySortedByName) {
  std::span<const NamedReference> table = NamedReferences();
  // The order check alone would miss a lost row, as the remaining rows stay sorted.
  ASSERT_EQ(table.size(), 2231u);
  for (std::size_t i = 1; i < table.size(); ++i) {
    // Strictly less, so a duplicate name fails too.
    EXPECT_LT(table[i - 1].name, table[i].name) << "at " << i;
  }
}

TEST(NamedReferenceTable, EveryNameDecodesInTextAndAttribute) {
  for (const NamedReference& reference : NamedReferences()) {
    const std::string written = std::string("&").append(reference.name);
    std::string text;
    // Names are stored without "&" but with their ";" if they have one. The result must cover the
    // whole reference: stopping at a shorter name, as "not" within "notin;", would return less.
    EXPECT_EQ(AppendCharacterReference(written, 0, false, text), written.size()) << written;
    EXPECT_EQ(text, reference.text) << written;
    std::string attribute;
    // Legacy names without ";" decode here too, because nothing follows them.
    AppendCharacterReference(written, 0, true, attribute);
    EXPECT_EQ(attribute, reference.text) << written;
  }
}

struct Utf8Case {
  const char* name;
  char32_t codePoint;
  // Compared as a C string, which ends at its first zero byte, so code point 0 cannot be a row.
  const char* want;
  friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class AppendUtf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(AppendUtf8Test, Encodes) {
  std::string out;
  AppendUtf8(GetParam().codePoint, out);
  EXPECT_EQ(out, GetParam().want);
}

// The rows sit on both sides of each change in length. For example, 0x7FF is the largest value
// that fits in 5 + 6 bits, giving 0xC0|0x1F = DF and 0x80|0x3F = BF, and 0x800 needs a third byte.
INSTANTIATE_TEST_SUITE_P(AppendUtf8, AppendUtf8Test,
                         testing::Values(Utf8Case{"one_byte_last", 0x7F, "\x7F"},
                                         Utf8Case{"two_bytes_first", 0x80, "\xC2\x80"},
                                         Utf8Case{"two_bytes_last", 0x7FF, "\xDF\xBF"},
                                         Utf8Case{"three_bytes_first", 0x800, "\xE0\xA0\x80"},
                                         Utf8Case{"three_bytes_last", 0xFFFF, "\xEF\xBF\xBF"},
                                         Utf8Case{"four_bytes_first", 0x10000, "\xF0\x90\x80\x80"}),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::html
