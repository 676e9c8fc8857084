// SPDX-License-Identifier: MIT
#include "http/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brelvantis::http {
namespace {

struct SplitCase {
  const char* name;
  std::string url;
  std::string beforeQuery;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }
};

class SplitUrlTest : public ::testing::TestWithParam<SplitCase> {};

// The query ends at the fragment and a "?" in the fragment starts none, so no token after a
// "?" reaches an error text and none is taken from a fragment.
TEST_P(SplitUrlTest, CutsAtTheQueryAndTheFragment) {
  const SplitCase& c = GetParam();
  const UrlParts parts = SplitUrl(c.url);
  EXPECT_EQ(parts.beforeQuery, c.beforeQuery);
  EXPECT_EQ(parts.query, c.query);
  EXPECT_EQ(parts.fragment, c.fragment);
  EXPECT_EQ(ComposeUrl(parts), c.url);
  EXPECT_EQ(RedactUrl(c.url), c.beforeQuery);
}

INSTANTIATE_TEST_SUITE_P(
    Url, SplitUrlTest,
    ::testing::Values(
        SplitCase{"path_only", "http://c/a.m3u8", "http://c/a.m3u8", std::nullopt, std::nullopt},
        SplitCase{"query", "http://c/a.m3u8?t=1", "http://c/a.m3u8", "t=1", std::nullopt},
        SplitCase{"empty_query", "http://c/a.m3u8?", "http://c/a.m3u8", "", std::nullopt},
        SplitCase{"fragment", "http://c/a.ts#f", "http://c/a.ts", std::nullopt, "f"},
        SplitCase{"empty_fragment", "http://c/a.ts#", "http://c/a.ts", std::nullopt, ""},
        SplitCase{"query_ends_at_the_fragment", "http://c/a.ts?t=1#f", "http://c/a.ts", "t=1", "f"},
        SplitCase{"mark_in_the_fragment", "http://c/a.ts#f?t=1", "http://c/a.ts", std::nullopt,
                  "f?t=1"},
        SplitCase{"second_mark_in_the_query", "http://c/a?b?c", "http://c/a", "b?c", std::nullopt},
        SplitCase{"second_hash_in_the_fragment", "http://c/a#b#c", "http://c/a", std::nullopt,
                  "b#c"},
        SplitCase{"relative", "seg.ts?t=1", "seg.ts", "t=1", std::nullopt},
        SplitCase{"empty", "", "", std::nullopt, std::nullopt}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::http
