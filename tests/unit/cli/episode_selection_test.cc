// SPDX-License-Identifier: MIT
#include "cli/episode_selection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brelvantis::cli {
namespace {

// ---- "s<season>e<episode>" ----------------------------------------------------------------

struct LabelCase {
  const char* name;
  std::string text;
  std::optional<EpisodeLabel> want;  // nullopt: not a label
  friend void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }
};

// One suite serves two tables; the Accepted and Refused prefixes keep their test names apart, so a
// case name has to be unique only within its own table.
class EpisodeLabelTest : public testing::TestWithParam<LabelCase> {};

TEST_P(EpisodeLabelTest, Cases) {
  const LabelCase& c = GetParam();
  const std::optional<EpisodeLabel> got = ParseEpisodeLabel(c.text);
  // This has to come first and be an ASSERT: it leaves the test on a mismatch, so the reads of
  // both optionals below never touch an empty one.
  ASSERT_EQ(got.has_value(), c.want.has_value()) << "\"" << c.text << "\"";
  // Refused rows end here, since neither side holds a label to compare.
  if (!got) return;
  EXPECT_EQ(got->season, c.want->season);
  EXPECT_EQ(got->episode, c.want->episode);
}

// Letter case and zero padding carry no meaning, and neither does a trailing zero in the fraction.
// The episodes can be compared exactly as floats because the only fraction used, 1.5, has an exact
// binary form.
INSTANTIATE_TEST_SUITE_P(
    Accepted, EpisodeLabelTest,
    testing::Values(LabelCase{"plain", "s2e2", EpisodeLabel{2, 2}},
                    LabelCase{"capitals", "S2E2", EpisodeLabel{2, 2}},
                    LabelCase{"mixed_case", "s2E2", EpisodeLabel{2, 2}},
                    LabelCase{"zero_padded_episode", "s2e02", EpisodeLabel{2, 2}},
                    LabelCase{"zero_padded_season", "s02e2", EpisodeLabel{2, 2}},
                    LabelCase{"fractional_episode", "s2e1.5", EpisodeLabel{2, 1.5f}},
                    LabelCase{"trailing_zero_in_fraction", "s2e1.50", EpisodeLabel{2, 1.5f}},
                    LabelCase{"zeros", "s0e0", EpisodeLabel{0, 0}},
                    LabelCase{"many_digits", "s12e125", EpisodeLabel{12, 125}},
                    LabelCase{"largest_season", "s2147483647e1", EpisodeLabel{2147483647, 1}}),
    testing::PrintToStringParamName());

// The label must be the entire text: a space in front or a slug behind spoils it. Signs and
// exponents are refused, and a fraction needs digits on both sides of its point, in the episode
// only. Both numbers have a range: 2147483648 is one past int32, and forty nines, about 1e40,
// exceed the largest float, about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    Refused, EpisodeLabelTest,
    testing::Values(LabelCase{"empty", "", std::nullopt}, LabelCase{"s_only", "s", std::nullopt},
                    LabelCase{"season_only", "s2", std::nullopt},
                    LabelCase{"no_episode_number", "s2e", std::nullopt},
                    LabelCase{"no_season_number", "se2", std::nullopt},
                    LabelCase{"episode_only", "e2", std::nullopt},
                    LabelCase{"slug", "spring-tide", std::nullopt},
                    LabelCase{"other_letter_first", "x2e2", std::nullopt},
                    LabelCase{"other_separator", "s2x2", std::nullopt},
                    LabelCase{"space_inside", "s2 e2", std::nullopt},
                    LabelCase{"space_around", " s2e2", std::nullopt},
                    LabelCase{"trailing_text", "s2e2-spring", std::nullopt},
                    LabelCase{"signed_season", "s+2e2", std::nullopt},
                    LabelCase{"negative_episode", "s2e-2", std::nullopt},
                    LabelCase{"point_without_fraction", "s2e1.", std::nullopt},
                    LabelCase{"fraction_without_whole", "s2e.5", std::nullopt},
                    LabelCase{"two_points", "s2e1.5.1", std::nullopt},
                    LabelCase{"exponent", "s2e1e5", std::nullopt},
                    LabelCase{"fractional_season", "s1.5e2", std::nullopt},
                    LabelCase{"season_past_32_bits", "s2147483648e1", std::nullopt},
                    LabelCase{"episode_past_float", "s1e" + std::string(40, '9'), std::nullopt}),
    testing::PrintToStringParamName());

// Numbers compare as the list writes them: the episode's shortest text.
struct NamesCase {
  const char* name;
  EpisodeLabel label;
  int32_t season;
  float episode;
  bool want;
  friend void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }
};

class LabelNamesTest : public testing::TestWithParam<NamesCase> {};

TEST_P(LabelNamesTest, Cases) {
  const NamesCase& c = GetParam();
  EXPECT_EQ(LabelNames(c.label, c.season, c.episode), c.want);
}

// Season and episode must both agree. Episode 1 does not name 1.5, so the fraction must not be cut
// off before comparing.
INSTANTIATE_TEST_SUITE_P(LabelNames, LabelNamesTest,
                         testing::Values(NamesCase{"same", {2, 2}, 2, 2, true},
                                         NamesCase{"same_fraction", {2, 1.5f}, 2, 1.5f, true},
                                         NamesCase{"other_season", {1, 2}, 2, 2, false},
                                         NamesCase{"other_episode", {2, 1}, 2, 1.5f, false},
                                         NamesCase{
                                             "whole_is_not_the_fraction", {2, 1}, 2, 1.5f, false}),
                         testing::PrintToStringParamName());

// ---- the value of -season -----------------------------------------------------------------

struct SeasonCase {
  const char* name;
  std::string text;
  std::optional<SeasonChoice> want;
  friend void PrintTo(const SeasonCase& c, std::ostream* os) { *os << c.name; }
};

class SeasonChoiceTest : public testing::TestWithParam<SeasonCase> {};

TEST_P(SeasonChoiceTest, Cases) {
  const SeasonCase& c = GetParam();
  EXPECT_EQ(ParseSeasonChoice(c.text), c.want) << "\"" << c.text << "\"";
}

// The text is either the word "all" in any letter case or a whole number that fits int32. Nothing
// may follow the word, not even a blank, and a label such as "s2" is not taken for its season.
INSTANTIATE_TEST_SUITE_P(
    SeasonChoice, SeasonChoiceTest,
    testing::Values(SeasonCase{"number", "2", SeasonChoice{.all = false, .number = 2}},
                    SeasonCase{"zero_padded", "02", SeasonChoice{.all = false, .number = 2}},
                    SeasonCase{"all", "all", SeasonChoice{.all = true}},
                    SeasonCase{"all_in_capitals", "ALL", SeasonChoice{.all = true}},
                    SeasonCase{"all_in_mixed_case", "aLl", SeasonChoice{.all = true}},
                    SeasonCase{"all_with_more", "alls", std::nullopt},
                    SeasonCase{"all_with_blank", "all ", std::nullopt},
                    SeasonCase{"empty", "", std::nullopt}, SeasonCase{"word", "two", std::nullopt},
                    SeasonCase{"fraction", "1.5", std::nullopt},
                    SeasonCase{"label", "s2", std::nullopt},
                    SeasonCase{"past_32_bits", "2147483648", std::nullopt}),
    testing::PrintToStringParamName());

// ---- which episodes a season takes, and in which order ------------------------------------

struct OrderCase {
  const char* name;
  std::vector<EpisodeNumbers> listing;
  SeasonChoice choice;
  // Positions in the listing, not episode numbers, in the order the episodes are to be taken.
  std::vector<std::size_t> want;
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class SeasonOrderTest : public testing::TestWithParam<OrderCase> {};

TEST_P(SeasonOrderTest, Cases) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(SeasonOrder(c.listing, c.choice), c.want);
}

// Deliberately out of order, with each season's entries scattered. By position, season 1 is at 1,
// 3 and 5, season 2 at 0, 2 and 4, and season 3 at 6 and 7; the wanted lists below depend on these
// positions, so new entries belong at the end.
const std::vector<EpisodeNumbers> kShuffled = {{2, 2},    {1, 3}, {2, 1},  {1, 1},
                                               {2, 1.5f}, {1, 2}, {3, 10}, {3, 9}};

// Season 2 holds episode 1 at position 2, 1.5 at 4 and 2 at 0, which gives {2, 4, 0}. Season 3
// lists 10 before 9 and must come out as {7, 6}; sorting the numbers as text would leave 10 first.
// The last row needs a stable order: the two episodes numbered 2, at 0 and 2, keep their places
// relative to each other behind episode 1. A season that is not listed gives an empty result.
INSTANTIATE_TEST_SUITE_P(
    SeasonOrder, SeasonOrderTest,
    testing::Values(
        OrderCase{"one_season_by_number", kShuffled, {.number = 2}, {2, 4, 0}},
        OrderCase{"numbers_compare_as_numbers", kShuffled, {.number = 3}, {7, 6}},
        OrderCase{"all_by_season_then_number", kShuffled, {.all = true}, {3, 5, 1, 2, 4, 0, 7, 6}},
        OrderCase{"season_not_there", kShuffled, {.number = 4}, {}},
        OrderCase{"empty_listing", {}, {.all = true}, {}},
        OrderCase{"equal_numbers_keep_listing_order",
                  {{1, 2}, {1, 1}, {1, 2}},
                  {.number = 1},
                  {1, 0, 2}}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::cli
