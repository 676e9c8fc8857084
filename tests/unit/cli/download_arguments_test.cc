// SPDX-License-Identifier: MIT
#include "cli/download_arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cli/file_name.h"

namespace brelvantis::cli {
namespace {

// ---- show ids and episode numbers as typed ------------------------------------------------

struct NumberCase {
  const char* name;
  std::string input;
  // An empty optional means the text is refused, which keeps a refusal apart from a valid 0.
  std::optional<int32_t> want;
  // GoogleTest finds this through argument-dependent lookup, and PrintToStringParamName turns what
  // it prints into the test's name. Names in one table must therefore be unique and hold only
  // letters, digits and underscores, or the tests cannot be registered.
  friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }
};

class ArgumentNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ArgumentNumberTest, Cases) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(ParseArgumentNumber(c.input), c.want) << "input \"" << c.input << "\"";
}

// The whole text must be one decimal int32 with at most one sign, so rows sit on both edges:
// 2147483647 passes, 2147483648 does not. A leading zero does not switch to octal. The
// embedded_nul row gives std::string a length of 2; without it the string would end at the NUL,
// become "1" and parse as a number.
INSTANTIATE_TEST_SUITE_P(
    ArgumentNumber, ArgumentNumberTest,
    testing::Values(
        NumberCase{"plain", "4", 4}, NumberCase{"zero", "0", 0}, NumberCase{"plus_sign", "+7", 7},
        NumberCase{"minus_zero", "-0", 0}, NumberCase{"negative", "-12", -12},
        NumberCase{"leading_zeros", "007", 7}, NumberCase{"not_octal", "010", 10},
        NumberCase{"largest", "2147483647", 2147483647},
        NumberCase{"smallest", "-2147483648", INT32_MIN},
        NumberCase{"one_past_largest", "2147483648", std::nullopt},
        NumberCase{"one_below_smallest", "-2147483649", std::nullopt},
        NumberCase{"far_out_of_range", "99999999999999999999", std::nullopt},
        NumberCase{"empty", "", std::nullopt}, NumberCase{"sign_alone", "+", std::nullopt},
        NumberCase{"minus_alone", "-", std::nullopt}, NumberCase{"two_signs", "+-1", std::nullopt},
        NumberCase{"sign_after_sign", "-+1", std::nullopt},
        NumberCase{"leading_space", " 1", std::nullopt},
        NumberCase{"trailing_space", "1 ", std::nullopt},
        NumberCase{"decimal_point", "1.5", std::nullopt},
        NumberCase{"exponent", "1e3", std::nullopt},
        NumberCase{"hexadecimal", "0x10", std::nullopt},
        NumberCase{"slug_with_digits", "12-monkeys", std::nullopt},
        NumberCase{"trailing_letter", "4a", std::nullopt},
        NumberCase{"non_ascii_digit", "\xd9\xa1", std::nullopt},
        NumberCase{"embedded_nul", std::string("1\0", 2), std::nullopt}),
    testing::PrintToStringParamName());

// ---- the address check of the episode URL form ----------------------------------------------

struct UrlCase {
  const char* name;
  std::string argument;
  bool want;
  friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
};

class ServiceShowUrlTest : public testing::TestWithParam<UrlCase> {};

TEST_P(ServiceShowUrlTest, AgainstTheBuiltInSite) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(IsServiceShowUrl(c.argument, "http://www.brelvantis.com"), c.want) << c.argument;
}

// What follows the first "://" must be the site's host, byte for byte, and then "/shows/" with its
// closing slash. So "/shows/" passes with nothing behind it while "/shows" fails. A port, user
// info or other letter case breaks the match, because the address is not normalized before it is
// compared.
INSTANTIATE_TEST_SUITE_P(
    ServiceShowUrl, ServiceShowUrlTest,
    testing::Values(
        UrlCase{"episode_page", "http://www.brelvantis.com/shows/demo-show/videos/official/ep-1",
                true},
        UrlCase{"show_path_alone", "http://www.brelvantis.com/shows/", true},
        UrlCase{"secure_scheme_passes", "https://www.brelvantis.com/shows/demo-show", true},
        UrlCase{"scheme_not_examined", "httpx://www.brelvantis.com/shows/demo-show", true},
        UrlCase{"query_kept_in_argument", "http://www.brelvantis.com/shows/x?a=b", true},
        UrlCase{"just_http", "http", false}, UrlCase{"no_scheme_separator", "http:/x", false},
        UrlCase{"scheme_without_host", "http://", false},
        UrlCase{"host_only", "http://www.brelvantis.com", false},
        UrlCase{"shows_without_slash", "http://www.brelvantis.com/shows", false},
        UrlCase{"other_path", "http://www.brelvantis.com/login", false},
        UrlCase{"path_case_differs", "http://www.brelvantis.com/Shows/x", false},
        UrlCase{"host_case_differs", "http://WWW.BRELVANTIS.COM/shows/x", false},
        UrlCase{"wrong_host", "http://cdn.brelvantis.com/shows/x", false},
        UrlCase{"host_without_www", "http://brelvantis.com/shows/x", false},
        // The path must follow the host at once: nothing may extend the host name.
        UrlCase{"host_as_prefix", "http://www.brelvantis.com.evil/shows/x", false},
        UrlCase{"host_prefix_trick_without_scheme", "://www.brelvantis.com.evil/shows/", false},
        UrlCase{"port_added", "http://www.brelvantis.com:80/shows/x", false},
        UrlCase{"user_info_before_host", "http://me@www.brelvantis.com/shows/x", false},
        UrlCase{"host_as_user_info", "http://www.brelvantis.com@evil.test/shows/x", false},
        // Only the first "://" counts, so the site's address later in the text does not help.
        UrlCase{"site_named_in_query", "http://evil.test/?u=://www.brelvantis.com/shows/x", false},
        UrlCase{"site_after_other_scheme", "http://x://www.brelvantis.com/shows/", false}),
    testing::PrintToStringParamName());

TEST(ServiceShowUrl, TakesTheHostAndPortOfTheBaseUrl) {
  EXPECT_TRUE(IsServiceShowUrl("http://127.0.0.1:8080/shows/a", "http://127.0.0.1:8080"));
  // The port is part of the match: leaving it out is a refusal, not a default.
  EXPECT_FALSE(IsServiceShowUrl("http://127.0.0.1/shows/a", "http://127.0.0.1:8080"));
  EXPECT_FALSE(IsServiceShowUrl("http://127.0.0.1:80801/shows/a", "http://127.0.0.1:8080"));
}

// ---- the output name a download gets when none is given -------------------------------------

struct NameCase {
  const char* name;
  int32_t season;
  // The name carries the float's short form: 12 gives "12", 12.5 gives "12.5" and 1000000 gives
  // "1e+06".
  float episode;
  std::string title;
  // Picks the quality label: SD up to 1500, 720p up to 2500, 1080p up to 4000, and empty brackets
  // above that.
  int32_t bitrate;
  std::string language;
  std::string want;  // after sanitizeFileName, as the command uses it
  // Counted in bytes, not characters. The default is far above the length of the rows that omit
  // it, so their titles stay whole.
  std::size_t maxBytes = 233;
  friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }
};

class BuiltOutputNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(BuiltOutputNameTest, Cases) {
  const NameCase& c = GetParam();
  EXPECT_EQ(FittedOutputName(c.season, c.episode, c.title, c.bitrate, c.language, c.maxBytes),
            c.want);
  // The uncut name equals the fitted one only when the limit forced no cut, so rows with a tight
  // limit skip this check. With a 20-byte result and a limit of 20, 20 >= 70 is false; with the
  // default, 233 >= 70 holds and both ways of building the name must agree.
  if (c.maxBytes >= c.want.size() + 50) {
    EXPECT_EQ(
        sanitizeFileName(BuiltOutputName(c.season, c.episode, c.title, c.bitrate, c.language)),
        c.want);
  }
}

// In the limit rows everything but the title takes 17 bytes, so a limit of 20 leaves 3: "abcdef"
// becomes "abc", and of two 2-byte characters one fits. Cleaning comes before measuring, so
// "a/b:c?" counts as 3 bytes. With a limit of 5 the title is empty and the 17-byte result still
// exceeds the limit. The control-character title is split in two literals because a "d" right
// after \x9b would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    BuiltOutputName, BuiltOutputNameTest,
    testing::Values(
        NameCase{"punctuation_removed", 1, 3, "Who? Me: Part 1/2", 2000, "sub",
                 "s1e3 - Who Me Part 12 [720p][sub]"},
        NameCase{"fractional_episode", 2, 12.5F, "Midseason", 750, "dub",
                 "s2e12.5 - Midseason [SD][dub]"},
        NameCase{"whole_episode_without_point", 1, 12, "Pilot", 1500, "sub",
                 "s1e12 - Pilot [SD][sub]"},
        NameCase{"episode_zero", 0, 0, "Prologue", 750, "sub", "s0e0 - Prologue [SD][sub]"},
        NameCase{"large_episode_in_exponent_form", 1, 1000000, "Far", 750, "sub",
                 "s1e1e+06 - Far [SD][sub]"},
        NameCase{"label_sd_upper_bound", 1, 1, "T", 1500, "sub", "s1e1 - T [SD][sub]"},
        NameCase{"label_720p_lower_bound", 1, 1, "T", 1501, "sub", "s1e1 - T [720p][sub]"},
        NameCase{"label_720p_upper_bound", 1, 1, "T", 2500, "sub", "s1e1 - T [720p][sub]"},
        NameCase{"label_1080p_lower_bound", 1, 1, "T", 2501, "sub", "s1e1 - T [1080p][sub]"},
        NameCase{"label_1080p_upper_bound", 1, 1, "T", 4000, "dub", "s1e1 - T [1080p][dub]"},
        NameCase{"label_empty_above", 1, 1, "T", 4001, "sub", "s1e1 - T [][sub]"},
        NameCase{"title_path_stays_a_name", 1, 1, "../../x", 750, "sub", "s1e1 - ....x [SD][sub]"},
        NameCase{"non_ascii_title_kept", 1, 1, "\xc3\x89t\xc3\xa9", 750, "sub",
                 "s1e1 - \xc3\x89t\xc3\xa9 [SD][sub]"},
        NameCase{"control_characters_removed", 1, 1,
                 "a\x1b[31mb\tc\xc2\x9b"
                 "d",
                 750, "sub", "s1e1 - a[31mbcd [SD][sub]"},
        // Only the title gives way to the file-name limit, and only at a character boundary.
        NameCase{"exactly_at_the_limit", 1, 1, "abc", 750, "sub", "s1e1 - abc [SD][sub]", 20},
        NameCase{"title_cut", 1, 1, "abcdef", 750, "sub", "s1e1 - abc [SD][sub]", 20},
        NameCase{"cut_never_splits_a_character", 1, 1, "\xc3\xa9\xc3\xa9", 750, "sub",
                 "s1e1 - \xc3\xa9 [SD][sub]", 20},
        NameCase{"removed_characters_do_not_count", 1, 1, "a/b:c?", 750, "sub",
                 "s1e1 - abc [SD][sub]", 20},
        NameCase{"no_room_for_any_title", 1, 1, "abc", 750, "sub", "s1e1 -  [SD][sub]", 5}),
    testing::PrintToStringParamName());

// A tag goes after the quality and language, and the title gives way to it too.
TEST(FittedOutputName, TagGoesLastAndTheTitleMakesRoom) {
  EXPECT_EQ(FittedOutputName(1, 3, "Part 1/2", 2000, "sub", 233, " (2)"),
            "s1e3 - Part 12 [720p][sub] (2)");
  // The tag's 4 bytes come off the limit first: 24 - 4 leaves 20, of which 17 are fixed, so 3
  // bytes of title remain.
  EXPECT_EQ(FittedOutputName(1, 1, "abcdef", 750, "sub", 24, " (2)"), "s1e1 - abc [SD][sub] (2)");
  // The tag takes 5 of the 25 bytes, leaving 3 for the title. The second 2-byte character would
  // need a fourth, so it is dropped whole and the result is 24 bytes, one under the limit.
  EXPECT_EQ(FittedOutputName(1, 1, "\xc3\xa9\xc3\xa9", 750, "sub", 25, " (10)"),
            "s1e1 - \xc3\xa9 [SD][sub] (10)");
}

}  // namespace
}  // namespace brelvantis::cli
