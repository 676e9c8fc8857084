// SPDX-License-Identifier: MIT
#include "engine/playlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace brelvantis::engine {
namespace {

constexpr const char* kUrl = "http://cdn.test/a/b/index.m3u8?k=v";

struct Frag {
  double seconds;
  std::string url;
};

struct PlaylistCase {
  const char* name;
  std::string url;
  std::string body;
  std::vector<Frag> want;  // when error is empty
  std::string error;       // the whole error text, or "" for success
  friend void PrintTo(const PlaylistCase& c, std::ostream* os) { *os << c.name; }
};

std::string withHeader(const std::string& lines) { return "#EXTM3U\n" + lines; }

const std::string kLongLine(kMaxPlaylistLine - 1, 'x');  // fits with its line feed

std::vector<PlaylistCase> playlistCases() {
  return {
      {"two_segments_relative_and_absolute",
       kUrl,
       withHeader("#EXT-X-TARGETDURATION:10\n#EXTINF:9.009,\nseg0.ts\n#EXTINF:10.0,\n"
                  "https://other.test/x/seg1.ts\n#EXT-X-ENDLIST\n"),
       {{9.009, "http://cdn.test/a/b/seg0.ts"}, {10.0, "https://other.test/x/seg1.ts"}},
       ""},
      {"no_slash_in_address_leaves_base_empty",
       "index.m3u8",
       withHeader("#EXTINF:1,\nseg0.ts\n"),
       {{1, "seg0.ts"}},
       ""},
      {"slash_in_query_moves_base",
       "http://cdn.test/a/index.m3u8?t=x/y",
       withHeader("#EXTINF:1,\nseg0.ts\n"),
       {{1, "http://cdn.test/a/index.m3u8?t=x/seg0.ts"}},
       ""},
      {"uppercase_scheme_is_relative",
       kUrl,
       withHeader("#EXTINF:1,\nHTTP://x.test/s.ts\n"),
       {{1, "http://cdn.test/a/b/HTTP://x.test/s.ts"}},
       ""},
      {"rooted_path_is_relative_with_double_slash",
       kUrl,
       withHeader("#EXTINF:1,\n/root/seg.ts\n"),
       {{1, "http://cdn.test/a/b//root/seg.ts"}},
       ""},
      {"any_http_prefix_counts_as_absolute",
       kUrl,
       withHeader("#EXTINF:1,\nhttpish.ts\n"),
       {{1, "httpish.ts"}},
       ""},
      {"line_after_extinf_is_the_address_even_endlist",
       kUrl,
       withHeader("#EXTINF:1,\n#EXT-X-ENDLIST\n#EXTINF:2,\nb.ts\n"),
       {{1, "http://cdn.test/a/b/#EXT-X-ENDLIST"}, {2, "http://cdn.test/a/b/b.ts"}},
       ""},
      {"line_after_extinf_is_the_address_even_a_tag",
       kUrl,
       withHeader("#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\nb.ts\n"),
       {{1, "http://cdn.test/a/b/#EXT-X-BYTERANGE:100@0"}},
       ""},
      {"line_after_extinf_is_the_address_even_blank",
       kUrl,
       withHeader("#EXTINF:1,\n\n"),
       {{1, "http://cdn.test/a/b/"}},
       ""},
      {"bare_extinf_and_its_address_are_skipped",
       kUrl,
       withHeader("#EXTINF:\nskipped.ts\n#EXTINF:2,\nkept.ts\n"),
       {{2, "http://cdn.test/a/b/kept.ts"}},
       ""},
      {"address_without_extinf_is_ignored",
       kUrl,
       withHeader("stray.ts\n#EXTINF:2,t\nk.ts\n"),
       {{2, "http://cdn.test/a/b/k.ts"}},
       ""},
      {"empty_duration_fails",
       kUrl,
       withHeader("#EXT-X-VERSION:3\n#EXTINF:,title\nseg.ts\n"),
       {},
       "Invalid fragment duration on line 3:8"},
      {"word_duration_fails",
       kUrl,
       withHeader("#EXTINF:abc,\nseg.ts\n"),
       {},
       "Invalid fragment duration on line 2:8"},
      {"duration_without_comma_fails",
       kUrl,
       withHeader("#EXTINF:1\n#EXTINF:9.5\nseg.ts\n"),
       {},
       "Invalid fragment duration on line 2:8"},
      {"duration_with_trailing_text_fails",
       kUrl,
       withHeader("#EXTINF:9.5s,\nseg.ts\n"),
       {},
       "Invalid fragment duration on line 2:8"},
      {"duration_with_blank_fails",
       kUrl,
       withHeader("#EXTINF: 9.5,\nseg.ts\n"),
       {},
       "Invalid fragment duration on line 2:8"},
      {"duration_beyond_double_fails",
       kUrl,
       withHeader("#EXTINF:1e400,\nseg.ts\n"),
       {},
       "Invalid fragment duration on line 2:8"},
      {"duration_forms",
       kUrl,
       withHeader("#EXTINF:+1.5,\na\n#EXTINF:-2,\nb\n#EXTINF:1e3,\nc\n#EXTINF:.5,\nd\n"
                  "#EXTINF:1e-400,\ne\n"),
       {{1.5, "http://cdn.test/a/b/a"},
        {-2, "http://cdn.test/a/b/b"},
        {1000, "http://cdn.test/a/b/c"},
        {0.5, "http://cdn.test/a/b/d"},
        {0, "http://cdn.test/a/b/e"}},
       ""},
      {"lines_after_endlist_are_never_read",
       kUrl,
       withHeader("#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n#EXTINF:bad,\nb.ts\n"),
       {{1, "http://cdn.test/a/b/a.ts"}},
       ""},
      {"endlist_with_trailing_blank_is_just_a_line",
       kUrl,
       withHeader("#EXT-X-ENDLIST \n#EXTINF:1,\na.ts\n"),
       {{1, "http://cdn.test/a/b/a.ts"}},
       ""},
      {"without_endlist_reads_to_the_end",
       kUrl,
       withHeader("#EXTINF:1,\na.ts\n#EXTINF:2,\nb.ts"),
       {{1, "http://cdn.test/a/b/a.ts"}, {2, "http://cdn.test/a/b/b.ts"}},
       ""},
      {"crlf_line_ends",
       kUrl,
       "#EXTM3U\r\n#EXTINF:1,\r\na.ts\r\n#EXTINF:x,\r\nb.ts\r\n",
       {},
       "Invalid fragment duration on line 4:8"},
      {"crlf_playlist_parses_like_lf",
       kUrl,
       "#EXTM3U\r\n#EXTINF:1,\r\na.ts\r\n#EXT-X-ENDLIST\r\n",
       {{1, "http://cdn.test/a/b/a.ts"}},
       ""},
      {"last_line_without_line_feed_drops_its_cr",
       kUrl,
       "#EXTM3U\n#EXTINF:1,\na.ts\r",
       {{1, "http://cdn.test/a/b/a.ts"}},
       ""},
      {"empty_body_gives_nothing", kUrl, "", {}, ""},
      {"header_only", kUrl, "#EXTM3U", {}, ""},
      {"pending_fragment_at_end_is_dropped", kUrl, withHeader("#EXTINF:1,\n"), {}, ""},
      {"blank_first_line_is_not_a_playlist", kUrl, "\n#EXTM3U\n", {}, "Not m3u8 playlist"},
      {"byte_order_mark_is_not_a_playlist", kUrl, "\xEF\xBB\xBF#EXTM3U\n", {}, "Not m3u8 playlist"},
      {"trailing_blank_on_header_is_not_a_playlist", kUrl, "#EXTM3U \n", {}, "Not m3u8 playlist"},
      {"html_error_page_is_not_a_playlist", kUrl, "<html>404</html>", {}, "Not m3u8 playlist"},
      {"longest_line_fits",
       kUrl,
       withHeader(std::string("#").append(kLongLine, 1) + "\n#EXTINF:1,\na.ts\n"),
       {{1, "http://cdn.test/a/b/a.ts"}},
       ""},
      // A line too long to read would silently cut the episode short: it fails the playlist.
      {"longer_line_fails",
       kUrl,
       withHeader("#EXTINF:1,\na.ts\n#" + kLongLine + "\n#EXTINF:2,\nb.ts\n"),
       {},
       "playlist line 4 does not fit in 65536 bytes"},
      {"over_long_address_fails",
       kUrl,
       withHeader("#EXTINF:1,\na.ts\n#EXTINF:2,\n" + kLongLine + "x\n"),
       {},
       "playlist line 5 does not fit in 65536 bytes"},
      {"cr_counts_toward_the_line_limit",
       kUrl,
       withHeader("#EXTINF:1,\na.ts\n#" + kLongLine.substr(1) + "\r\n#EXTINF:2,\nb.ts\n"),
       {},
       "playlist line 4 does not fit in 65536 bytes"},
      {"unterminated_last_line_at_the_limit",
       kUrl,
       withHeader("#EXTINF:1,\n" + kLongLine),
       {{1, "http://cdn.test/a/b/" + kLongLine}},
       ""},
      {"unterminated_last_line_over_the_limit",
       kUrl,
       withHeader("#EXTINF:1,\n" + kLongLine + "y"),
       {},
       "playlist line 3 does not fit in 65536 bytes"},
  };
}

void expectFragments(const std::vector<parsedFragment>& got, const std::vector<Frag>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].url, want[i].url) << "fragment " << i;
    EXPECT_EQ(got[i].seconds, want[i].seconds) << "fragment " << i;
  }
}

class PlaylistParse : public ::testing::TestWithParam<PlaylistCase> {};

TEST_P(PlaylistParse, WholeBody) {
  const PlaylistCase& c = GetParam();
  Result<std::vector<parsedFragment>> got = ParsePlaylist(c.url, c.body);
  if (!c.error.empty()) {
    ASSERT_FALSE(got) << "parsed " << got->size() << " fragments";
    EXPECT_EQ(got.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(got) << got.error().message();
  expectFragments(*got, c.want);
}

// The body reaches the parser in whatever pieces the network delivers; lines that straddle
// two pieces, and CRs split from their line feed, must come out the same.
TEST_P(PlaylistParse, SameInAnyChunking) {
  const PlaylistCase& c = GetParam();
  for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
    playlistParser parser{std::string(PlaylistBaseUrl(c.url))};
    std::optional<Error> error;
    for (std::size_t at = 0; at < c.body.size() && !error; at += size) {
      Result<bool> more = parser.Feed(std::string_view(c.body).substr(at, size));
      if (!more)
        error = more.error();
      else if (!*more)
        break;
    }
    if (!error) {
      Result<void> finished = parser.Finish();
      if (!finished) error = finished.error();
    }
    if (!c.error.empty()) {
      ASSERT_TRUE(error) << "chunk size " << size;
      EXPECT_EQ(error->message(), c.error) << "chunk size " << size;
      continue;
    }
    ASSERT_FALSE(error) << "chunk size " << size << ": " << error->message();
    SCOPED_TRACE("chunk size " + std::to_string(size));
    expectFragments(parser.Fragments(), c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, PlaylistParse, ::testing::ValuesIn(playlistCases()),
                         ::testing::PrintToStringParamName());

TEST(PlaylistParse, InfiniteAndNanDurationsAreNumbers) {
  Result<std::vector<parsedFragment>> got =
      ParsePlaylist(kUrl, withHeader("#EXTINF:inf,\na\n#EXTINF:NaN,\nb\n"));
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_TRUE(std::isinf((*got)[0].seconds));
  EXPECT_TRUE(std::isnan((*got)[1].seconds));
}

TEST(PlaylistParse, FeedAfterEndListReadsNothing) {
  playlistParser parser{"http://x/"};
  ASSERT_EQ(parser.Feed("#EXTM3U\n#EXTINF:1,\na\n#EXT-X-ENDLIST\n#EXTINF:1,\nb\n"), false);
  ASSERT_EQ(parser.Feed("#EXTINF:bad,\n"), false);
  ASSERT_TRUE(parser.Finish());
  ASSERT_EQ(parser.Fragments().size(), 1u);
}

}  // namespace
}  // namespace brelvantis::engine
