// SPDX-License-Identifier: MIT
#include "engine/attribute_list.h"

#include <gtest/gtest.h>

#include <string>

namespace brelvantis::engine {
namespace {

// Checks how attribute lists, the NAME=value text of HLS playlist tags, are parsed and read back
// by type. A row names the text, the attribute to ask for and, through As, the getter to use; the
// test body parses the text, hands the list to read, and compares one string or one error text.
// Errors from parsing and from a getter end up in the same Result, so a row does not say which of
// the two refused the input. A new kind of value needs an enumerator here and a branch in read.
enum class As { kQuoted, kDecimal, kHex, kEnum };

struct AttributeCase {
  const char* name;
  std::string text;       // the tag's text after its colon
  const char* attribute;  // the name asked for
  As as;
  // Compared only when error is empty; the failure rows leave it "" and it is not looked at.
  std::string want;   // the value (a decimal as its digits, a hex sequence as its bytes)
  std::string error;  // the whole error text of Parse or of the getter, or "" for success
  // The suite is instantiated with PrintToStringParamName, which turns this output into the test's
  // name. A case name must therefore be unique in the suite and use only letters, digits and
  // underscores.
  friend void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.name; }
};

// Brings the four getters to one result type so that a single test body can compare them all. A
// getter's error is passed on rather than replaced, because the rows expect its exact wording.
Result<std::string> read(const AttributeList& list, const AttributeCase& c) {
  switch (c.as) {
    case As::kQuoted:
      return list.QuotedString(c.attribute);
    case As::kEnum:
      return list.EnumeratedString(c.attribute);
    case As::kHex:
      return list.HexadecimalSequence(c.attribute);
    case As::kDecimal: {
      Result<int64_t> number = list.DecimalInteger(c.attribute);
      if (!number) return Forward(number.error());
      // The digits are made again from the number, so the spelling in the text is lost: "007" is
      // read as 7 and the row wants "7".
      return std::to_string(*number);
    }
  }
  // Reached only if as holds none of the four enumerators, since each case above returns. The
  // switch has no default.
  return Fail("unreachable");
}

class AttributeListRead : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeListRead, Cases) {
  const AttributeCase& c = GetParam();
  Result<AttributeList> list = AttributeList::Parse(c.text);
  // read dereferences a list, so it runs only when Parse succeeded; otherwise the parse error
  // takes the place of the value.
  Result<std::string> got = list ? read(*list, c) : Result<std::string>(Forward(list.error()));
  if (!c.error.empty()) {
    // The message dereferences got, which is sound because it is evaluated only when the assertion
    // fails, that is, when got holds a value.
    ASSERT_FALSE(got) << "read " << *got;
    // The whole text is compared, so a change of wording or of a reported column in the parser
    // must be made in the rows too.
    EXPECT_EQ(got.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(got) << got.error().message();
  // Both sides are std::string, so zero bytes count: for "IV=0X00ff" the value must be exactly the
  // two bytes 00 and ff.
  EXPECT_EQ(*got, c.want);
}

// One list with three kinds of value. The quoted one holds a comma and "=" that would split it if
// quotes were ignored, and the IV mixes digit cases: 0A0b gives the bytes 0a and 0b.
const std::string kKey = R"(METHOD=AES-128,URI="https://k.test/key?t=a,b=c",IV=0x0A0b)";

// Expected bytes that contain zeros are built with an explicit length, as a plain literal would
// end at the first one. Columns count from 1: "A=1," has four characters, so the name missing
// after its comma is reported at column 5. The two large decimals sit on either side of the
// int64_t limit. Several rows ask for a well-formed attribute while another one is broken, as in
// "A=,B=2" asked for B: the fault in A must still fail the read.
INSTANTIATE_TEST_SUITE_P(
    AttributeList, AttributeListRead,
    ::testing::Values(
        AttributeCase{"enumerated_first", kKey, "METHOD", As::kEnum, "AES-128", ""},
        // Commas and "=" inside quotes belong to the value.
        AttributeCase{"quoted_keeps_commas_and_equals", kKey, "URI", As::kQuoted,
                      "https://k.test/key?t=a,b=c", ""},
        AttributeCase{"hex_either_case_last", kKey, "IV", As::kHex, "\x0a\x0b", ""},
        AttributeCase{"hex_upper_prefix", "IV=0X00ff", "IV", As::kHex, std::string("\0\xff", 2),
                      ""},
        AttributeCase{"hex_sixteen_bytes", "IV=0x000102030405060708090a0b0c0d0e0f", "IV", As::kHex,
                      std::string("\0\1\2\3\4\5\6\7\x8\x9\xa\xb\xc\xd\xe\xf", 16), ""},
        AttributeCase{"hex_odd_digits", "IV=0x123", "IV", As::kHex, "",
                      "attribute IV has an odd number of hexadecimal digits"},
        AttributeCase{"hex_without_prefix", "IV=1234", "IV", As::kHex, "",
                      "attribute IV is not a hexadecimal sequence"},
        AttributeCase{"hex_prefix_only", "IV=0x", "IV", As::kHex, "",
                      "attribute IV is not a hexadecimal sequence"},
        AttributeCase{"hex_bad_digit", "IV=0x12g4", "IV", As::kHex, "",
                      "attribute IV is not a hexadecimal sequence"},
        AttributeCase{"hex_quoted", R"(IV="0x1234")", "IV", As::kHex, "",
                      "attribute IV is quoted, not a hexadecimal sequence"},
        AttributeCase{"decimal", "BANDWIDTH=1280000,AUDIO=\"aac\"", "BANDWIDTH", As::kDecimal,
                      "1280000", ""},
        AttributeCase{"decimal_leading_zeros", "BANDWIDTH=007", "BANDWIDTH", As::kDecimal, "7", ""},
        AttributeCase{"decimal_largest", "N=9223372036854775807", "N", As::kDecimal,
                      "9223372036854775807", ""},
        AttributeCase{"decimal_too_large", "N=9223372036854775808", "N", As::kDecimal, "",
                      "attribute N is beyond 9223372036854775807"},
        AttributeCase{"decimal_sign_refused", "N=+5", "N", As::kDecimal, "",
                      "attribute N is not a decimal integer"},
        AttributeCase{"decimal_minus_refused", "N=-5", "N", As::kDecimal, "",
                      "attribute N is not a decimal integer"},
        AttributeCase{"decimal_fraction_refused", "N=5.0", "N", As::kDecimal, "",
                      "attribute N is not a decimal integer"},
        AttributeCase{"decimal_quoted", R"(N="5")", "N", As::kDecimal, "",
                      "attribute N is quoted, not a decimal integer"},
        AttributeCase{"quoted_empty", R"(URI="")", "URI", As::kQuoted, "", ""},
        AttributeCase{"quoted_asked_of_unquoted", "URI=k.bin", "URI", As::kQuoted, "",
                      "attribute URI is not a quoted string"},
        AttributeCase{"enumerated_asked_of_quoted", R"(TYPE="AUDIO")", "TYPE", As::kEnum, "",
                      "attribute TYPE is quoted, not an enumerated string"},
        AttributeCase{"missing", "TYPE=AUDIO", "URI", As::kQuoted, "", "attribute URI is missing"},
        AttributeCase{"unknown_names_are_skipped", "X-FUTURE=1,KEYFORMAT=\"identity\"", "KEYFORMAT",
                      As::kQuoted, "identity", ""},
        AttributeCase{"blank_after_comma_tolerated", "A=1, \tB=2", "B", As::kDecimal, "2", ""},
        AttributeCase{"blank_before_comma", "A=1 ,B=2", "B", As::kDecimal, "",
                      "attribute A has a quote or a blank in an unquoted value"},
        AttributeCase{"blank_before_name", " A=1", "A", As::kDecimal, "",
                      "attribute list: expected a name at column 1"},
        AttributeCase{"lowercase_name", "method=NONE", "METHOD", As::kEnum, "",
                      "attribute list: expected a name at column 1"},
        AttributeCase{"empty_list", "", "METHOD", As::kEnum, "",
                      "attribute list: expected a name at column 1"},
        AttributeCase{"trailing_comma", "A=1,", "A", As::kDecimal, "",
                      "attribute list: expected a name at column 5"},
        AttributeCase{"name_without_equals", "A=1,B", "A", As::kDecimal, "",
                      "attribute B has no \"=\""},
        AttributeCase{"empty_value", "A=,B=2", "B", As::kDecimal, "", "attribute A has no value"},
        AttributeCase{"unterminated_quote", R"(URI="k.bin,IV=0x00)", "URI", As::kQuoted, "",
                      "attribute URI has no closing quote"},
        AttributeCase{"text_after_quote", R"(URI="k"x,IV=0x00)", "URI", As::kQuoted, "",
                      "attribute URI has text after its closing quote"},
        AttributeCase{"quote_inside_unquoted", R"(A=b"c")", "A", As::kEnum, "",
                      "attribute A has a quote or a blank in an unquoted value"},
        // Two values for one name leave no way to tell which the packager meant.
        AttributeCase{"name_twice", R"(URI="a",URI="b")", "URI", As::kQuoted, "",
                      "attribute URI is given twice"}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::engine
