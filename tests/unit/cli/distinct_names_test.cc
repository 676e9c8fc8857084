// SPDX-License-Identifier: MIT
#include "cli/distinct_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelvantis::cli {
namespace {

struct NamesCase {
  const char* name;
  std::vector<std::string> own;
  std::vector<std::string> want;
  friend void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }
};

class DistinctNamesTest : public testing::TestWithParam<NamesCase> {};

TEST_P(DistinctNamesTest, Cases) {
  const NamesCase& c = GetParam();
  const std::vector<std::string> got = DistinctNames(
      c.own.size(), [&](std::size_t i, const std::string& tag) { return c.own.at(i) + tag; });
  EXPECT_EQ(got, c.want);
}

INSTANTIATE_TEST_SUITE_P(
    DistinctNames, DistinctNamesTest,
    testing::Values(
        NamesCase{"none", {}, {}}, NamesCase{"all_different", {"a", "b", "c"}, {"a", "b", "c"}},
        // "Part 1/2" and "Part 12" clean to the same name: the later one is numbered.
        NamesCase{"two_alike",
                  {"s1e3 - Part 12 [SD][sub]", "s1e3 - Part 12 [SD][sub]"},
                  {"s1e3 - Part 12 [SD][sub]", "s1e3 - Part 12 [SD][sub] (2)"}},
        NamesCase{"three_alike", {"x", "x", "x"}, {"x", "x (2)", "x (3)"}},
        NamesCase{"alike_apart", {"x", "y", "x", "y"}, {"x", "y", "x (2)", "y (2)"}},
        // A numbered name never takes a later item's own name: that item keeps it.
        NamesCase{"tag_passes_over_a_later_own_name", {"x", "x", "x (2)"}, {"x", "x (3)", "x (2)"}},
        NamesCase{
            "tag_passes_over_an_earlier_own_name", {"x (2)", "x", "x"}, {"x (2)", "x", "x (3)"}}),
    testing::PrintToStringParamName());

// The title gives way to the tag, so an item's tagged name need not start with its own name.
TEST(DistinctNames, AskForEachTaggedNameItUses) {
  std::vector<std::string> asked;
  const std::vector<std::string> got = DistinctNames(2, [&](std::size_t i, const std::string& tag) {
    asked.push_back(std::to_string(i) + tag);
    return tag.empty() ? std::string("long title") : "long" + tag;
  });
  EXPECT_EQ(got, (std::vector<std::string>{"long title", "long (2)"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"0", "1", "1 (2)"}));
}

}  // namespace
}  // namespace brelvantis::cli
