// SPDX-License-Identifier: MIT
#include "html/tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe_tokens.h"

namespace brelvantis::html {
namespace {

using namespace std::string_literals;
using testing_support::DescribeAll;

// Runs the tokenizer over short HTML inputs and compares the complete token sequence, in the
// notation of Describe(), with a handwritten list. The tables below all feed one parameterized
// test, so a new case is a new row and needs no new code. The plain tests after the tables check
// what a single sequence cannot show: repeated calls after the end, the lifetime of the input,
// reuse of one Token, and that a document cut at an arbitrary byte still comes to an end.
struct TokensCase {
  const char* name;  // test name: Tags/TokenizeTest.Sequence/lowercases_names
  // A std::string and not a char pointer, because some inputs contain NUL bytes. Those rows need
  // the s suffix: "a\0b"s is three bytes long, while the plain literal would be converted only up
  // to the NUL and arrive as "a".
  std::string input;
  // An empty list means that no token comes out at all, as for "<br/". That is different from
  // {"C:"}, which is one comment with no text.
  std::vector<std::string> want;  // see Describe() for the notation
  // PrintToStringParamName() builds the test name from what this prints. Names must therefore be
  // unique within a suite and consist of letters, digits and underscores, or googletest refuses
  // them.
  friend void PrintTo(const TokensCase& c, std::ostream* os) { *os << c.name; }
};

class TokenizeTest : public testing::TestWithParam<TokensCase> {};

TEST_P(TokenizeTest, Sequence) {
  const TokensCase& c = GetParam();
  // Whole vectors are compared, so a missing, surplus, split or merged token fails as surely as a
  // wrong one. "a</>b" must give the single token T:ab, not T:a and T:b.
  EXPECT_EQ(DescribeAll(c.input), c.want) << "input: " << c.input;
}

// Tag and attribute names are lowercased, values are not. A tag still open when the input ends is
// dropped, while the text before it is delivered: "x<ab" gives only T:x. A NUL becomes U+FFFD
// (bytes EF BF BD) in a tag name but stays as it is in ordinary text. The wanted string for that
// row is split before its "b" because a hex escape takes in all hex digits that follow, so "\xBDb"
// would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Tags, TokenizeTest,
    testing::Values(
        TokensCase{"lowercases_tag_and_attribute_names", "<DIV Id=\"X\">", {"S:div id=\"X\""}},
        TokensCase{"text_between_tags", "a<b>c</B>d", {"T:a", "S:b", "T:c", "E:b", "T:d"}},
        TokensCase{"end_tag_keeps_attributes", "</a href=\"x\">", {"E:a href=\"x\""}},
        TokensCase{"slash_inside_tag_is_ignored", "<a/b>", {"S:a b=\"\""}},
        TokensCase{"tag_cut_off_by_end_is_dropped", "x<a href=\"y", {"T:x"}},
        TokensCase{"tag_name_cut_off_by_end_is_dropped", "x<ab", {"T:x"}},
        TokensCase{"end_tag_cut_off_by_end_is_dropped", "x</ab", {"T:x"}},
        TokensCase{"non_ascii_after_lt_is_text", "<\xC3\xA9>", {"T:<\xC3\xA9>"}},
        TokensCase{"non_ascii_in_name_kept", "<a\xC3\xA9>", {"S:a\xC3\xA9"}},
        TokensCase{"nul_in_tag_name_replaced",
                   "<a\0b>"s,
                   {"S:a\xEF\xBF\xBD"
                    "b"}},
        TokensCase{"nul_in_text_kept", "a\0b"s, {"T:a\0b"s}}),
    testing::PrintToStringParamName());

// Duplicate attributes all stay, in source order, so the consumer decides which one counts. An
// unquoted value ends only at white space or ">", which is why quotes, "<" and "=" remain inside
// it. An equals sign where a name should begin belongs to the name: "<a =x>" has the key "=x" and
// an empty value. Describe() does not escape quotes, so the value of y='"' is written as three
// quotes in a row, and an attribute without a value looks the same as one with an empty value.
INSTANTIATE_TEST_SUITE_P(
    Attributes, TokenizeTest,
    testing::Values(
        TokensCase{
            "double_single_and_unquoted", "<a a=\"1\" b='2' c=3>", {"S:a a=\"1\" b=\"2\" c=\"3\""}},
        TokensCase{"without_value_or_empty",
                   "<input disabled value=\"\">",
                   {"S:input disabled=\"\" value=\"\""}},
        TokensCase{"duplicates_kept_in_source_order",
                   "<a href=\"A\" class=\"x\" HREF=\"B\">",
                   {"S:a href=\"A\" class=\"x\" href=\"B\""}},
        TokensCase{"value_case_kept", "<a CLASS=WatchLinks>", {"S:a class=\"WatchLinks\""}},
        TokensCase{"spaces_around_equals", "<a href = \"x\" >", {"S:a href=\"x\""}},
        TokensCase{"tab_newline_formfeed_separate",
                   "<a\thref='x'\nclass=y\fid=z>",
                   {"S:a href=\"x\" class=\"y\" id=\"z\""}},
        TokensCase{"no_space_after_quoted_value", "<a x=\"1\"y='2'>", {"S:a x=\"1\" y=\"2\""}},
        TokensCase{"gt_inside_quotes", "<a title=\"a>b\">", {"S:a title=\"a>b\""}},
        TokensCase{
            "other_quote_inside_quotes", "<a x=\"it's\" y='\"'>", {"S:a x=\"it's\" y=\"\"\""}},
        TokensCase{
            "odd_characters_in_unquoted_value", "<a x=a\"b'c<d=e`>", {"S:a x=\"a\"b'c<d=e`\""}},
        TokensCase{"quotes_in_name", "<a \"x\"='1'>", {"S:a \"x\"=\"1\""}},
        TokensCase{"name_may_start_with_equals", "<a =x>", {"S:a =x=\"\""}},
        TokensCase{"missing_value_before_gt", "<a href=>", {"S:a href=\"\""}},
        TokensCase{"slash_between_attributes", "<a x=1 / y=2>", {"S:a x=\"1\" y=\"2\""}},
        TokensCase{"nul_in_value_replaced", "<a x=\"\0\">"s, {"S:a x=\"\xEF\xBF\xBD\""}},
        TokensCase{"unterminated_quoted_value_drops_tag", "<a href=\"x>y", {}}),
    testing::PrintToStringParamName());

// The slash makes a tag self-closing only when it stands directly before ">" and is not part of an
// unquoted value. "<br/>" is SC, "<br/ >" is a plain start tag, and "<a href=x/>" is a start tag
// whose value is "x/". An end tag stays an end tag, whatever slash it carries.
INSTANTIATE_TEST_SUITE_P(
    SelfClosing, TokenizeTest,
    testing::Values(
        TokensCase{"slash_gt", "<br/>", {"SC:br"}},
        TokensCase{"space_slash_gt", "<br />", {"SC:br"}},
        TokensCase{"after_quoted_value", "<a href='x'/>", {"SC:a href=\"x\""}},
        TokensCase{"after_valueless_attribute", "<input disabled/>", {"SC:input disabled=\"\""}},
        TokensCase{"slash_not_right_before_gt", "<br/ >", {"S:br"}},
        TokensCase{"unquoted_value_takes_the_slash", "<a href=x/>", {"S:a href=\"x/\""}},
        TokensCase{"end_tag_stays_end_tag", "</br/>", {"E:br"}},
        TokensCase{"cut_off_by_end", "<br/", {}}),
    testing::PrintToStringParamName());

// A CR LF pair and a lone CR each become one LF, in text, values, comments and raw text alike.
// "a\r\r\nb" holds a lone CR followed by a pair, hence two line feeds. In the last row a tag
// stands between CR and LF, so they are not a pair: remembering the CR across the tag would
// swallow the second line feed.
INSTANTIATE_TEST_SUITE_P(
    Newlines, TokenizeTest,
    testing::Values(
        TokensCase{"crlf_in_text", "a\r\nb", {"T:a\nb"}},
        TokensCase{"lone_cr_in_text", "a\rb", {"T:a\nb"}},
        TokensCase{"cr_cr_lf", "a\r\r\nb", {"T:a\n\nb"}},
        TokensCase{"in_attribute_value", "<a title=\"x\r\ny\rz\">", {"S:a title=\"x\ny\nz\""}},
        TokensCase{"cr_separates_attributes", "<a\rhref=x\r\nid=y>", {"S:a href=\"x\" id=\"y\""}},
        TokensCase{"in_comment", "<!--a\r\nb-->", {"C:a\nb"}},
        TokensCase{"in_raw_text", "<script>a\r\nb</script>", {"S:script", "T:a\nb", "E:script"}},
        TokensCase{"cr_lf_across_a_tag", "a\r<b>\nc", {"T:a\n", "S:b", "T:\nc"}}),
    testing::PrintToStringParamName());

// Unlike a tag, a comment cut off by the end of input is still delivered, without the dashes that
// might have begun its close: "<!--a--" gives C:a. Only the last two dashes before ">" close a
// comment, so "<!--a---->" keeps two of its four. "--!>" closes as well, but "--!" followed by
// something else turns back into content.
INSTANTIATE_TEST_SUITE_P(
    Comments, TokenizeTest,
    testing::Values(TokensCase{"plain", "<!-- x -->", {"C: x "}},
                    TokensCase{"empty", "<!---->", {"C:"}},
                    TokensCase{"abrupt_close", "<!-->a", {"C:", "T:a"}},
                    TokensCase{"abrupt_close_with_dash", "<!--->a", {"C:", "T:a"}},
                    TokensCase{"double_dash_inside", "<!-- a -- b -->", {"C: a -- b "}},
                    TokensCase{"leading_dash_kept", "<!---x-->", {"C:-x"}},
                    TokensCase{"extra_dashes_at_end", "<!--a---->", {"C:a--"}},
                    TokensCase{"bang_close", "<!--a--!>b", {"C:a", "T:b"}},
                    TokensCase{"bang_not_closing", "<!--a--!b-->", {"C:a--!b"}},
                    TokensCase{"bang_dash", "<!--a--!-->", {"C:a--!"}},
                    TokensCase{"tags_inside_are_text", "<!-- <a href=x> -->", {"C: <a href=x> "}},
                    TokensCase{"nested_open_is_text", "<!--<!-- x -->", {"C:<!-- x "}},
                    TokensCase{"runs_to_end", "<!-- open", {"C: open"}},
                    TokensCase{"opener_alone", "<!--", {"C:"}},
                    TokensCase{"ends_after_dash", "<!--a-", {"C:a"}},
                    TokensCase{"ends_after_two_dashes", "<!--a--", {"C:a"}},
                    TokensCase{"nul_replaced", "<!--\0-->"s, {"C:\xEF\xBF\xBD"}}),
    testing::PrintToStringParamName());

// Only the name is reported. The quoted identifiers still have to be consumed up to the closing
// ">", which the trailing x shows by coming out as text of its own. A doctype without a name, or
// one cut off by the end of input, still gives a token.
INSTANTIATE_TEST_SUITE_P(
    Doctypes, TokenizeTest,
    testing::Values(TokensCase{"html5", "<!DOCTYPE html>", {"D:html"}},
                    TokensCase{"name_lowercased", "<!doctype HTML>", {"D:html"}},
                    TokensCase{"mixed_case_keyword", "<!DoCtYpE  html  >", {"D:html"}},
                    TokensCase{"with_identifiers",
                               "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                               "\"http://www.w3.org/TR/html4/strict.dtd\">x",
                               {"D:html", "T:x"}},
                    TokensCase{"without_name", "<!DOCTYPE>x", {"D:", "T:x"}},
                    TokensCase{"without_space", "<!DOCTYPEhtml>", {"D:html"}},
                    TokensCase{"runs_to_end", "<!DOCTYPE html", {"D:html"}}),
    testing::PrintToStringParamName());

// "<" opens a tag only before a letter; before a space, a digit or the end of input it is text.
// After "<!", "<?" or "</" with nothing valid behind it, what follows up to the next ">" becomes a
// comment. "<?" leaves its question mark in that comment, while "<!" and "</" leave nothing of
// themselves. "</>" gives no token and does not split the text around it.
INSTANTIATE_TEST_SUITE_P(
    BogusCommentsAndStrayMarkup, TokenizeTest,
    testing::Values(
        TokensCase{
            "processing_instruction", "<?xml version=\"1.0\"?>", {"C:?xml version=\"1.0\"?"}},
        TokensCase{"bang_word", "<!foo>", {"C:foo"}}, TokensCase{"single_dash", "<!-x>", {"C:-x"}},
        TokensCase{"misspelt_doctype", "<!doctyp>", {"C:doctyp"}},
        TokensCase{"cdata_outside_foreign_content", "<![CDATA[x]]>", {"C:[CDATA[x]]"}},
        TokensCase{"end_tag_with_space", "</ x>", {"C: x"}},
        TokensCase{"end_tag_with_digit", "</3>", {"C:3"}}, TokensCase{"bang_at_end", "<!", {"C:"}},
        TokensCase{"question_mark_at_end", "<?", {"C:?"}},
        TokensCase{"empty_end_tag_ignored", "a</>b", {"T:ab"}},
        TokensCase{"lt_before_space_is_text", "a < b", {"T:a < b"}},
        TokensCase{"lt_before_digit_is_text", "<3", {"T:<3"}},
        TokensCase{"lt_at_end_is_text", "x<", {"T:x<"}},
        TokensCase{"lt_slash_at_end_is_text", "x</", {"T:x</"}},
        TokensCase{"lone_gt_is_text", "a>b", {"T:a>b"}}),
    testing::PrintToStringParamName());

// After one of these start tags, even a self-closing one, the content is a single text token up to
// the matching end tag. The name must match as a whole, so "</scripts>" is text inside a script.
// "</script" at the very end is text too, but once a space has followed the name it counts as a
// tag, and being cut off then drops it. References are decoded in title and textarea but not in
// script, xmp or plaintext, and plaintext has no end tag at all.
INSTANTIATE_TEST_SUITE_P(
    RawText, TokenizeTest,
    testing::Values(
        TokensCase{"script_hides_tags",
                   "<script>if (a<b) x=\"<a href='y'>\";</script><p>",
                   {"S:script", "T:if (a<b) x=\"<a href='y'>\";", "E:script", "S:p"}},
        TokensCase{"script_with_attributes",
                   "<script type=\"text/javascript\">x</script>",
                   {"S:script type=\"text/javascript\"", "T:x", "E:script"}},
        TokensCase{
            "start_tag_in_capitals", "<SCRIPT><a></script>", {"S:script", "T:<a>", "E:script"}},
        TokensCase{
            "end_tag_in_capitals", "<script>x</SCRIPT >y", {"S:script", "T:x", "E:script", "T:y"}},
        TokensCase{
            "end_tag_with_slash", "<script>x</script/>y", {"S:script", "T:x", "E:script", "T:y"}},
        TokensCase{"end_tag_with_attributes",
                   "<script>x</script a='>'>y",
                   {"S:script", "T:x", "E:script a=\">\"", "T:y"}},
        TokensCase{"longer_or_other_end_tags_are_text",
                   "<script>a</scripts></b></script>",
                   {"S:script", "T:a</scripts></b>", "E:script"}},
        TokensCase{"comment_opener_not_special",
                   "<script><!--</script>-->",
                   {"S:script", "T:<!--", "E:script", "T:-->"}},
        TokensCase{"references_not_decoded",
                   "<script>&amp;</script>",
                   {"S:script", "T:&amp;", "E:script"}},
        TokensCase{"unclosed_runs_to_end", "<script><a href=x>", {"S:script", "T:<a href=x>"}},
        TokensCase{"end_tag_name_at_end_is_text", "<script>x</script", {"S:script", "T:x</script"}},
        TokensCase{"end_tag_cut_off_in_attributes", "<script>x</script foo", {"S:script", "T:x"}},
        TokensCase{"empty_content", "<script></script>", {"S:script", "E:script"}},
        TokensCase{"self_closing_script_still_hides_tags",
                   "<script/><a href=x></script>",
                   {"SC:script", "T:<a href=x>", "E:script"}},
        TokensCase{"style", "<style>a>b{}</style>", {"S:style", "T:a>b{}", "E:style"}},
        TokensCase{"other_raw_element_end_is_text",
                   "<style></script><a></style>",
                   {"S:style", "T:</script><a>", "E:style"}},
        TokensCase{"title_decodes_references",
                   "<title>a &amp; <b>b</b></title>",
                   {"S:title", "T:a & <b>b</b>", "E:title"}},
        TokensCase{"textarea_decodes_references",
                   "<textarea><a href=\"x\">&lt;</textarea>",
                   {"S:textarea", "T:<a href=\"x\"><", "E:textarea"}},
        TokensCase{"iframe", "<iframe><a></iframe>", {"S:iframe", "T:<a>", "E:iframe"}},
        TokensCase{"noembed", "<noembed><a></noembed>", {"S:noembed", "T:<a>", "E:noembed"}},
        TokensCase{"noframes", "<noframes><a></noframes>", {"S:noframes", "T:<a>", "E:noframes"}},
        TokensCase{"noscript", "<noscript><a></noscript>", {"S:noscript", "T:<a>", "E:noscript"}},
        TokensCase{"xmp", "<xmp><a>&amp;</xmp>", {"S:xmp", "T:<a>&amp;", "E:xmp"}},
        TokensCase{"plaintext_runs_to_end",
                   "<plaintext><a></plaintext>&amp;",
                   {"S:plaintext", "T:<a></plaintext>&amp;"}},
        TokensCase{"nul_replaced", "<style>\0</style>"s, {"S:style", "T:\xEF\xBF\xBD", "E:style"}},
        TokensCase{"tags_resume_after_end",
                   "<title>t</title><a href=x>",
                   {"S:title", "T:t", "E:title", "S:a href=\"x\""}}),
    testing::PrintToStringParamName());

// What the episode listing needs: the tokens its link scraper sees in listing fragments.
INSTANTIATE_TEST_SUITE_P(
    EpisodeListing, TokenizeTest,
    testing::Values(
        TokensCase{"link_in_capitals",
                   "<A CLASS=\"watchLinks\" HREF=\"/x\">",
                   {"S:a class=\"watchLinks\" href=\"/x\""}},
        TokensCase{"self_closing_link",
                   "<a class=\"watchLinks\" href=\"/x\"/>",
                   {"SC:a class=\"watchLinks\" href=\"/x\""}},
        TokensCase{"second_href_after_class",
                   "<a href=\"A\" class=\"watchLinks\" href=\"B\">",
                   {"S:a href=\"A\" class=\"watchLinks\" href=\"B\""}},
        TokensCase{
            "link_inside_script",
            "<script>document.write('<a class=\"watchLinks\" href=\"/x\">')</script>",
            {"S:script", "T:document.write('<a class=\"watchLinks\" href=\"/x\">')", "E:script"}},
        TokensCase{"encoded_ampersand_in_href",
                   "<a href=\"/e?a=1&amp;b=2\">",
                   {"S:a href=\"/e?a=1&b=2\""}},
        TokensCase{"line_break_in_href", "<a href=\"/e\r\nx\">", {"S:a href=\"/e\nx\""}},
        TokensCase{"link_after_comment",
                   "<!-- <a href=\"/no\"> --><a href='/yes'>",
                   {"C: <a href=\"/no\"> ", "S:a href=\"/yes\""}}),
    testing::PrintToStringParamName());

TEST(Tokenizer, EmptyInputHasNoTokens) {
  Tokenizer tokenizer("");
  Token token;
  EXPECT_FALSE(tokenizer.Next(token));
  // Asked twice, because the end has to be a lasting state and not something that only the first
  // call reports.
  EXPECT_FALSE(tokenizer.Next(token));
}

TEST(Tokenizer, KeepsReturningFalseAfterTheEnd) {
  Tokenizer tokenizer("a<b>");
  Token token;
  ASSERT_TRUE(tokenizer.Next(token));
  ASSERT_TRUE(tokenizer.Next(token));
  // Two calls have succeeded by now, the text and then the tag, so the false results below come
  // after the last real token and not instead of it.
  EXPECT_EQ(token.type, TokenType::kStartTag);
  EXPECT_FALSE(tokenizer.Next(token));
  EXPECT_FALSE(tokenizer.Next(token));
}

TEST(Tokenizer, OutlivesItsInput) {
  auto input = std::make_unique<std::string>("<a href=\"/x\">");
  Tokenizer tokenizer(*input);
  // The string dies before the first call to Next(), so the tokenizer must hold the characters
  // itself. Had it kept only a view of its argument, the calls below would read freed memory.
  input.reset();
  Token token;
  ASSERT_TRUE(tokenizer.Next(token));
  ASSERT_EQ(token.attributes.size(), 1u);
  EXPECT_EQ(token.attributes[0].value, "/x");
}

// DescribeAll() passes one Token to the whole loop and so depends on this: Next() has to clear
// what the previous token left behind. If it only appended, the tag b would appear here with the
// attributes x and y.
TEST(Tokenizer, TokenReusedAcrossCallsHoldsOnlyTheNewToken) {
  Tokenizer tokenizer("<a x=1 y=2><b>");
  Token token;
  ASSERT_TRUE(tokenizer.Next(token));
  ASSERT_TRUE(tokenizer.Next(token));
  EXPECT_EQ(token.data, "b");
  EXPECT_TRUE(token.attributes.empty());
}

// Every way a document can be cut off: each prefix and suffix must tokenize to the end, and
// every token stands for at least one byte of input (so nothing loops on empty tokens).
TEST(Tokenizer, EveryCutOfAMixedDocumentEnds) {
  // Packs the constructs with the most states into one text: near misses of a raw end tag, abrupt
  // and odd comment endings, references that are unfinished, zero or out of range, and plaintext
  // at the end. The cuts below fall inside each of them.
  const std::string document =
      "<!DOCTYPE html PUBLIC \"x\"><html><head><title>a &amp b</title>"
      "<script>if(a<b)</scrip></script ><style>p{}</style></head>\r\n"
      "<body><!-- c -- d --!><!--><!---><?pi?><!x></ y></><p CLASS=\"q\" a='1'b=2 c=d/ e>"
      "&notin; &noti; &#x1F600; &#0; &#99999999999; &#x80; &#; &amp<br/><img src=x/>"
      "<textarea>&lt;</textarea ><a href=\"/e?a=1&amp;b=2&copy=3\">x</a><plaintext><a>";
  // The upper bound is included, so the pieces range from empty to the full document on both
  // sides. substr() accepts a position equal to the size and returns an empty string; one more
  // would throw.
  for (std::size_t cut = 0; cut <= document.size(); ++cut) {
    for (const std::string& piece : {document.substr(0, cut), document.substr(cut)}) {
      const std::vector<std::string> tokens = DescribeAll(piece);
      // Reaching this line already shows that Next() returned false for the piece, since
      // DescribeAll() loops until then; a tokenizer that never ended would hang and not fail here.
      // The bound adds that an empty piece gives no tokens and that a finite surplus of empty ones
      // is noticed.
      EXPECT_LE(tokens.size(), piece.size()) << "cut at " << cut;
    }
  }
}

}  // namespace
}  // namespace brelvantis::html
