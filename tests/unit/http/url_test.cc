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

struct ResolveCase {
  const char* name;
  std::string base;
  std::string reference;
  std::string want;
  friend void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }
};

class ResolveReferenceTest : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(ResolveReferenceTest, ResolvesAsRfc3986Says) {
  const ResolveCase& c = GetParam();
  EXPECT_EQ(ResolveReference(c.base, c.reference), c.want) << c.reference;
}

constexpr const char* kRfcBase = "http://a/b/c/d;p?q";

// RFC 3986 section 5.4.1, every normal example against its base.
INSTANTIATE_TEST_SUITE_P(
    Rfc3986Normal, ResolveReferenceTest,
    ::testing::Values(ResolveCase{"scheme_of_its_own", kRfcBase, "g:h", "g:h"},
                      ResolveCase{"segment", kRfcBase, "g", "http://a/b/c/g"},
                      ResolveCase{"dot_segment", kRfcBase, "./g", "http://a/b/c/g"},
                      ResolveCase{"folder", kRfcBase, "g/", "http://a/b/c/g/"},
                      ResolveCase{"rooted", kRfcBase, "/g", "http://a/g"},
                      ResolveCase{"network_path", kRfcBase, "//g", "http://g"},
                      ResolveCase{"query_only", kRfcBase, "?y", "http://a/b/c/d;p?y"},
                      ResolveCase{"segment_and_query", kRfcBase, "g?y", "http://a/b/c/g?y"},
                      ResolveCase{"fragment_only", kRfcBase, "#s", "http://a/b/c/d;p?q#s"},
                      ResolveCase{"segment_and_fragment", kRfcBase, "g#s", "http://a/b/c/g#s"},
                      ResolveCase{"query_and_fragment", kRfcBase, "g?y#s", "http://a/b/c/g?y#s"},
                      ResolveCase{"parameter_only", kRfcBase, ";x", "http://a/b/c/;x"},
                      ResolveCase{"segment_and_parameter", kRfcBase, "g;x", "http://a/b/c/g;x"},
                      ResolveCase{"everything", kRfcBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
                      ResolveCase{"empty", kRfcBase, "", "http://a/b/c/d;p?q"},
                      ResolveCase{"dot", kRfcBase, ".", "http://a/b/c/"},
                      ResolveCase{"dot_slash", kRfcBase, "./", "http://a/b/c/"},
                      ResolveCase{"dot_dot", kRfcBase, "..", "http://a/b/"},
                      ResolveCase{"dot_dot_slash", kRfcBase, "../", "http://a/b/"},
                      ResolveCase{"up_one", kRfcBase, "../g", "http://a/b/g"},
                      ResolveCase{"up_two", kRfcBase, "../..", "http://a/"},
                      ResolveCase{"up_two_slash", kRfcBase, "../../", "http://a/"},
                      ResolveCase{"up_two_segment", kRfcBase, "../../g", "http://a/g"}),
    ::testing::PrintToStringParamName());

// Section 5.4.2, the abnormal examples, as a strict parser reads them.
INSTANTIATE_TEST_SUITE_P(
    Rfc3986Abnormal, ResolveReferenceTest,
    ::testing::Values(
        ResolveCase{"above_the_root", kRfcBase, "../../../g", "http://a/g"},
        ResolveCase{"far_above_the_root", kRfcBase, "../../../../g", "http://a/g"},
        ResolveCase{"rooted_dot", kRfcBase, "/./g", "http://a/g"},
        ResolveCase{"rooted_dot_dot", kRfcBase, "/../g", "http://a/g"},
        ResolveCase{"trailing_dot", kRfcBase, "g.", "http://a/b/c/g."},
        ResolveCase{"leading_dot", kRfcBase, ".g", "http://a/b/c/.g"},
        ResolveCase{"trailing_dot_dot", kRfcBase, "g..", "http://a/b/c/g.."},
        ResolveCase{"leading_dot_dot", kRfcBase, "..g", "http://a/b/c/..g"},
        ResolveCase{"down_and_up", kRfcBase, "./../g", "http://a/b/g"},
        ResolveCase{"dot_at_the_end", kRfcBase, "./g/.", "http://a/b/c/g/"},
        ResolveCase{"dot_inside", kRfcBase, "g/./h", "http://a/b/c/g/h"},
        ResolveCase{"dot_dot_inside", kRfcBase, "g/../h", "http://a/b/c/h"},
        ResolveCase{"dot_in_a_parameter", kRfcBase, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        ResolveCase{"dot_dot_in_a_parameter", kRfcBase, "g;x=1/../y", "http://a/b/c/y"},
        ResolveCase{"dots_in_the_query", kRfcBase, "g?y/./x", "http://a/b/c/g?y/./x"},
        ResolveCase{"dot_dots_in_the_query", kRfcBase, "g?y/../x", "http://a/b/c/g?y/../x"},
        ResolveCase{"dots_in_the_fragment", kRfcBase, "g#s/./x", "http://a/b/c/g#s/./x"},
        ResolveCase{"dot_dots_in_the_fragment", kRfcBase, "g#s/../x", "http://a/b/c/g#s/../x"},
        ResolveCase{"same_scheme_is_still_absolute", kRfcBase, "http:g", "http:g"}),
    ::testing::PrintToStringParamName());

constexpr const char* kPlaylist =
    "http://cdn.test/038C48/SV/480/12345/12345-480-1500K.mp4.m3u8?hdnts=exp=1~acl=/*~hmac=ab";

// What real playlists write, against a playlist address whose token holds a "/".
INSTANTIATE_TEST_SUITE_P(
    Playlists, ResolveReferenceTest,
    ::testing::Values(
        ResolveCase{"relative_segment", kPlaylist, "00001.ts",
                    "http://cdn.test/038C48/SV/480/12345/00001.ts"},
        // The token's "/" is in the query, which takes no part in the base's path.
        ResolveCase{"slash_in_the_token_moves_nothing", "http://cdn.test/a/index.m3u8?t=x/y",
                    "seg0.ts", "http://cdn.test/a/seg0.ts"},
        ResolveCase{"rooted_keeps_scheme_and_host", kPlaylist, "/00001.ts",
                    "http://cdn.test/00001.ts"},
        ResolveCase{"network_path_keeps_the_scheme", kPlaylist, "//other.example/00003.ts",
                    "http://other.example/00003.ts"},
        ResolveCase{"network_path_under_https", "https://cdn.test/a/index.m3u8",
                    "//other.example/seg.ts", "https://other.example/seg.ts"},
        ResolveCase{"upper_case_scheme_is_absolute", kPlaylist, "HTTP://x.test/s.ts",
                    "HTTP://x.test/s.ts"},
        ResolveCase{"mixed_case_secure_scheme_is_absolute", kPlaylist, "HtTpS://x.test/s.ts",
                    "HtTpS://x.test/s.ts"},
        ResolveCase{"word_beginning_with_http_is_relative", kPlaylist, "httpish.ts",
                    "http://cdn.test/038C48/SV/480/12345/httpish.ts"},
        ResolveCase{"up_a_folder", kPlaylist, "../67890/k.key",
                    "http://cdn.test/038C48/SV/480/67890/k.key"},
        ResolveCase{"own_query_kept", kPlaylist, "seg.ts?t=2",
                    "http://cdn.test/038C48/SV/480/12345/seg.ts?t=2"},
        ResolveCase{"blank_in_the_path", kPlaylist, "my seg\t1.ts",
                    "http://cdn.test/038C48/SV/480/12345/my%20seg%091.ts"},
        ResolveCase{"blank_in_the_query", kPlaylist, "/s.ts?a=b c", "http://cdn.test/s.ts?a=b%20c"},
        ResolveCase{"other_scheme_is_absolute", kPlaylist, "data:text/plain;base64,AAAA",
                    "data:text/plain;base64,AAAA"},
        ResolveCase{"not_a_scheme_is_a_path", kPlaylist, "1x:y.ts",
                    "http://cdn.test/038C48/SV/480/12345/1x:y.ts"},
        ResolveCase{"host_without_path", "http://cdn.test", "seg.ts", "http://cdn.test/seg.ts"},
        ResolveCase{"host_with_port", "http://127.0.0.1:8080/a/b.m3u8", "//127.0.0.1:9090/c.ts",
                    "http://127.0.0.1:9090/c.ts"},
        // The address a redirect ended at is the base, not the one asked for.
        ResolveCase{"redirected_playlist", "http://edge.test/moved/there/index.m3u8", "seg0.ts",
                    "http://edge.test/moved/there/seg0.ts"},
        ResolveCase{"base_without_scheme_or_host", "index.m3u8", "seg0.ts", "seg0.ts"}),
    ::testing::PrintToStringParamName());

struct SchemeCase {
  const char* name;
  std::string url;
  std::optional<std::string> want;
  bool web;  // IsWebScheme of it
  friend void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name; }
};

class UrlSchemeTest : public ::testing::TestWithParam<SchemeCase> {};

TEST_P(UrlSchemeTest, ReadsTheSchemeByItsSyntax) {
  const SchemeCase& c = GetParam();
  const std::optional<std::string_view> scheme = UrlScheme(c.url);
  EXPECT_EQ(scheme, c.want);
  EXPECT_EQ(scheme && IsWebScheme(*scheme), c.web);
}

INSTANTIATE_TEST_SUITE_P(
    Url, UrlSchemeTest,
    ::testing::Values(SchemeCase{"http", "http://a/b", "http", true},
                      SchemeCase{"https", "https://a/b", "https", true},
                      SchemeCase{"upper_case", "HTTP://a/b", "HTTP", true},
                      SchemeCase{"mixed_case", "hTtPs://a/b", "hTtPs", true},
                      SchemeCase{"data", "data:,0123456789abcdef", "data", false},
                      SchemeCase{"file", "file:///etc/passwd", "file", false},
                      SchemeCase{"key_delivery", "skd://key", "skd", false},
                      SchemeCase{"longer_than_https", "httpss://a", "httpss", false},
                      SchemeCase{"every_kind_of_character", "a1+b-c.d:x", "a1+b-c.d", false},
                      SchemeCase{"relative_path", "seg.ts", std::nullopt, false},
                      SchemeCase{"rooted_path_with_colon", "/a:b", std::nullopt, false},
                      SchemeCase{"colon_after_a_slash", "a/b:c", std::nullopt, false},
                      SchemeCase{"colon_in_the_query", "a?b:c", std::nullopt, false},
                      SchemeCase{"colon_in_the_fragment", "a#b:c", std::nullopt, false},
                      SchemeCase{"starts_with_a_digit", "1a:b", std::nullopt, false},
                      SchemeCase{"blank_inside", "ht tp://a", std::nullopt, false},
                      SchemeCase{"empty_scheme", ":x", std::nullopt, false},
                      SchemeCase{"empty", "", std::nullopt, false}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::http
