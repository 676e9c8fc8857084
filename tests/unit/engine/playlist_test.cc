// SPDX-License-Identifier: MIT
#include "engine/playlist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brelvantis::engine {
namespace {

// Checks that playlist text turns into the expected segments, keys, sections, byte ranges,
// variants and audio renditions, or into one exact error text. Rows of three tables drive
// parameterised tests: the first two tables are fed to a PlaylistParser in pieces of several
// sizes, the first also through ParsePlaylist, and the third goes through ReadPlaylist and then
// BestVariant. A parser is fed until it reports an error or says it needs no more, and Finish
// follows unless there was an error. For the tag table, describe() flattens the parsed result into
// text, so that one string comparison covers content, order and the indices that link segments to
// keys and sections.
constexpr const char* kUrl = "http://cdn.test/a/b/index.m3u8?k=v";

struct Frag {
  double seconds;
  std::string url;
};

// One row of the table for untagged segments and durations. The error field alone decides which
// outcome is checked, so a row with an empty want and an empty error expects a successful parse
// that yields no fragments.
struct PlaylistCase {
  const char* name;
  // The playlist's own address. Relative lines are appended to everything up to its last slash,
  // and a slash inside the query counts too: index.m3u8?t=x/y gives a base that ends in ?t=x/.
  std::string url;
  // The complete text, header included, because some rows break the header itself. Rows that don't
  // care about it go through withHeader.
  std::string body;
  std::vector<Frag> want;  // when error is empty
  std::string error;       // the whole error text, or "" for success
  // GoogleTest finds this through argument-dependent lookup, and PrintToStringParamName turns the
  // output into the test's name. Names must therefore be unique within a table and hold only
  // letters, digits and underscores.
  friend void PrintTo(const PlaylistCase& c, std::ostream* os) { *os << c.name; }
};

std::string withHeader(const std::string& lines) { return "#EXTM3U\n" + lines; }

// The limit covers the line end as well, and the error texts give it as 65536 bytes, which leaves
// 65535 characters here. Putting one more character in front makes a line that no longer fits, and
// a CR uses up room just as any other character does.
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
      // The base's query takes no part in resolution: a "/" in a token moves nothing.
      {"slash_in_query_leaves_the_base",
       "http://cdn.test/a/index.m3u8?t=x/y",
       withHeader("#EXTINF:1,\nseg0.ts\n"),
       {{1, "http://cdn.test/a/seg0.ts"}},
       ""},
      {"uppercase_scheme_is_absolute",
       kUrl,
       withHeader("#EXTINF:1,\nHTTP://x.test/s.ts\n"),
       {{1, "HTTP://x.test/s.ts"}},
       ""},
      {"rooted_path_keeps_scheme_and_host",
       kUrl,
       withHeader("#EXTINF:1,\n/root/seg.ts\n"),
       {{1, "http://cdn.test/root/seg.ts"}},
       ""},
      {"network_path_keeps_the_scheme",
       "https://cdn.test/a/b/index.m3u8?k=v",
       withHeader("#EXTINF:1,\n//other.test/seg.ts\n"),
       {{1, "https://other.test/seg.ts"}},
       ""},
      {"dot_segments_are_resolved",
       kUrl,
       withHeader("#EXTINF:1,\n./s0.ts\n#EXTINF:2,\n../c/s1.ts\n"),
       {{1, "http://cdn.test/a/b/s0.ts"}, {2, "http://cdn.test/a/c/s1.ts"}},
       ""},
      {"word_beginning_with_http_is_relative",
       kUrl,
       withHeader("#EXTINF:1,\nhttpish.ts\n"),
       {{1, "http://cdn.test/a/b/httpish.ts"}},
       ""},
      // Lines that start with "#" are never addresses: the segment without one is dropped.
      {"extinf_then_endlist_is_dropped",
       kUrl,
       withHeader("#EXTINF:1,\n#EXT-X-ENDLIST\n#EXTINF:2,\nb.ts\n"),
       {},
       ""},
      {"tag_after_extinf_is_not_the_address",
       kUrl,
       withHeader("#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\nb.ts\n"),
       {{1, "http://cdn.test/a/b/b.ts"}},
       ""},
      {"blank_line_after_extinf_is_skipped",
       kUrl,
       withHeader("#EXTINF:1,\n\n\nb.ts\n"),
       {{1, "http://cdn.test/a/b/b.ts"}},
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
      // Without its comma the whole value is the duration, and it must be a number all the
      // same.
      {"duration_without_comma",
       kUrl,
       withHeader("#EXTINF:1\n#EXTINF:9.5\nseg.ts\n"),
       {},
       "playlist line 3: #EXTINF before the address of the segment on line 2"},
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
      {"endlist_with_trailing_blank_ends_the_list",
       kUrl,
       withHeader("#EXT-X-ENDLIST \n#EXTINF:1,\na.ts\n"),
       {},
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

// Compares in order, since the order of the segments is the order of playback.
void expectFragments(const std::vector<ParsedFragment>& got, const std::vector<Frag>& want) {
  // The size check must come first and must be fatal, because the loop indexes got by the size of
  // want. A fatal assertion returns only from this helper, so the calling test carries on after
  // it.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].url, want[i].url) << "fragment " << i;
    // Exact equality is intended: 9.009 in the text must give the same double as the literal
    // 9.009. NaN never equals itself, so a NaN duration can't be checked here.
    EXPECT_EQ(got[i].seconds, want[i].seconds) << "fragment " << i;
  }
}

// What a parser of the playlist at url made of body fed in pieces of `size` bytes and then
// finished: the error it stopped at, if any, and what it had read by then.
struct fedPieces {
  std::optional<Error> error;
  ParsedPlaylist playlist;
};

fedPieces feedInPieces(const std::string& url, std::string_view body, std::size_t size) {
  PlaylistParser parser{url};
  fedPieces fed;
  for (std::size_t at = 0; at < body.size() && !fed.error; at += size) {
    Result<bool> more = parser.Feed(body.substr(at, size));
    if (!more)
      fed.error = more.error();
    else if (!*more)
      break;
  }
  if (!fed.error) {
    Result<void> finished = parser.Finish();
    if (!finished) fed.error = finished.error();
  }
  fed.playlist = std::move(parser.Playlist());
  return fed;
}

// Carries no state; it only ties the two parameterised tests below to the same row type, so that
// one instantiation runs both over the whole table.
class PlaylistParse : public ::testing::TestWithParam<PlaylistCase> {};

// Takes the one-call route through ParsePlaylist, which is given the playlist's address and not
// its base. Running the same rows here and in pieces keeps the two routes in agreement.
TEST_P(PlaylistParse, WholeBody) {
  const PlaylistCase& c = GetParam();
  Result<std::vector<ParsedFragment>> got = ParsePlaylist(c.url, c.body);
  if (!c.error.empty()) {
    // The streamed text is evaluated only when the assertion fails, which here means that got
    // holds a value. That is why it may be dereferenced in the message; the check of the success
    // path reads error() on the same grounds.
    ASSERT_FALSE(got) << "parsed " << got->size() << " fragments";
    EXPECT_EQ(got.error().message(), c.error);
    // Rows with an error leave want empty, so going on would compare a result that does not exist.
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
    const fedPieces fed = feedInPieces(c.url, c.body, size);
    if (!c.error.empty()) {
      ASSERT_TRUE(fed.error) << "chunk size " << size;
      EXPECT_EQ(fed.error->message(), c.error) << "chunk size " << size;
      continue;
    }
    ASSERT_FALSE(fed.error) << "chunk size " << size << ": " << fed.error->message();
    SCOPED_TRACE("chunk size " + std::to_string(size));
    expectFragments(fed.playlist.frags, c.want);
  }
}

// Each row gives two tests, for example Rules/PlaylistParse.WholeBody/duration_forms and
// Rules/PlaylistParse.SameInAnyChunking/duration_forms.
INSTANTIATE_TEST_SUITE_P(Rules, PlaylistParse, ::testing::ValuesIn(playlistCases()),
                         ::testing::PrintToStringParamName());

// Kept out of the table because NaN fails every equality check, its own included. As a plain test
// it belongs to the suite PlaylistParse, without the Rules/ prefix of the parameterised ones.
TEST(PlaylistParse, InfiniteAndNanDurationsAreNumbers) {
  Result<std::vector<ParsedFragment>> got =
      ParsePlaylist(kUrl, withHeader("#EXTINF:inf,\na\n#EXTINF:NaN,\nb\n"));
  ASSERT_TRUE(got) << got.error().message();
  // Must be fatal, as both elements are indexed right after it.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_TRUE(std::isinf((*got)[0].seconds));
  EXPECT_TRUE(std::isnan((*got)[1].seconds));
}

// The end state has to stick. The first Feed already holds a second segment behind the end tag,
// and the next call brings a new piece; neither may add a fragment.
TEST(PlaylistParse, FeedAfterEndListReadsNothing) {
  PlaylistParser parser{"http://x/"};
  ASSERT_EQ(parser.Feed("#EXTM3U\n#EXTINF:1,\na\n#EXT-X-ENDLIST\n#EXTINF:1,\nb\n"), false);
  // A bad duration is chosen on purpose: if the parser still read lines at this point, the call
  // would give an error and not false.
  ASSERT_EQ(parser.Feed("#EXTINF:bad,\n"), false);
  ASSERT_TRUE(parser.Finish());
  // Only the segment before the end tag counts, so b must be absent.
  ASSERT_EQ(parser.Fragments().size(), 1u);
}

// Everything but durations (the table above has them), one line per item, so that a row states
// what the playlist says it holds.
std::string describe(const ParsedPlaylist& p) {
  // Prints length before offset, as the playlist tag writes them: 20 bytes from offset 150 read as
  // "range 20@150". An absent range prints nothing, which keeps it distinct from a range that
  // starts at 0.
  auto range = [](const std::optional<ByteRange>& r) {
    return r ? " range " + std::to_string(r->length) + "@" + std::to_string(r->offset) : "";
  };
  // Keys and sections are referred to by their position in the playlist's lists, and a negative
  // index means there is none. Position 0 is a real entry, so the test has to be for less than
  // zero.
  auto index = [](const char* what, int32_t i) {
    return i < 0 ? std::string() : std::string(" ") + what + " " + std::to_string(i);
  };
  std::string out;
  for (const ParsedFragment& f : p.frags) {
    out += "seg " + std::to_string(f.mediaSequence) + " " + f.url + range(f.range) +
           index("key", f.key) + index("map", f.map) + "\n";
  }
  // The position is printed because the segment lines refer to it. Keys that no segment uses are
  // listed as well, which lets a row see that METHOD=NONE leaves earlier entries in place.
  for (std::size_t i = 0; i < p.keys.size(); ++i) {
    const SegmentKey& k = p.keys[i];
    out += "key " + std::to_string(i) + " " + k.method + " " + k.keyFormat;
    // Rows for another format or an unknown method expect no address here although their tag has a
    // URI, so this also checks that the address is not kept for them.
    if (!k.url.empty()) out += " " + k.url;
    // A missing IV must stay distinguishable from one made of zero bytes, so nothing is printed
    // without it.
    if (k.iv) {
      out += " iv ";
      for (std::uint8_t b : *k.iv) {
        // High half first, always two digits and in lower case: the byte 0xAB gives "ab" and 0x05
        // gives "05".
        out += "0123456789abcdef"[b >> 4];
        out += "0123456789abcdef"[b & 15];
      }
    }
    out += "\n";
  }
  // A section has its own key index, separate from that of the segments using it: it is the key in
  // force where the section's tag stands.
  for (std::size_t i = 0; i < p.maps.size(); ++i) {
    out += "map " + std::to_string(i) + " " + p.maps[i].url + range(p.maps[i].range) +
           index("key", p.maps[i].key) + "\n";
  }
  for (const Variant& v : p.variants) {
    out += "variant " + std::to_string(v.bandwidth) + " " + v.url;
    // Printed only when the variant names a group; BestVariant goes by that name to find out
    // whether the sound comes separately.
    if (!v.audioGroup.empty()) out += " audio " + v.audioGroup;
    out += "\n";
  }
  for (const AudioRendition& a : p.audio) {
    // The dash stands for a rendition without an address of its own, meaning that its audio is
    // already in the variant's stream. Renditions of other types, such as subtitles, are expected
    // to leave no line.
    out += "audio " + a.groupId + " " + (a.url.empty() ? "-" : a.url) + "\n";
  }
  return out;
}

// One row of the tag table. When both want and error are empty, the parse must succeed and hold
// nothing, as for a variant tag whose address never comes.
struct TagCase {
  const char* name;
  std::string body;   // after the #EXTM3U line; the playlist's address is kUrl
  std::string want;   // describe() of the result, when error is empty
  std::string error;  // the whole error text, or "" for success
  friend void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }
};

// Written with capital hex digits while kIvBytes has small ones, so the rows that use the pair
// also check that the digits are read in either case.
constexpr const char* kIv = "0x000102030405060708090A0B0C0D0E0F";
constexpr const char* kIvBytes = "000102030405060708090a0b0c0d0e0f";
// A key tag in a format other than identity, complete with its line feed so that it can be joined
// directly to other lines.
constexpr const char* kFairPlay =
    "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\",KEYFORMAT=\"com.apple.streamingkeydelivery\","
    "KEYFORMATVERSIONS=\"1\"\n";

// Adds exactly one line, which matters when working out the line number in an expected error.
std::string key(const std::string& attributes) { return "#EXT-X-KEY:" + attributes + "\n"; }
std::string seg(const std::string& address) { return "#EXTINF:1,\n" + address + "\n"; }

// The rows check which tags reach which segment, what carries over to later ones, and where an
// error is reported. A fault in a tag names the tag's line, whereas one that depends on the
// address, such as a range without a starting point, names the address line.
std::vector<TagCase> tagCases() {
  // The base that kUrl gives, used to spell out the resolved addresses in the expected text.
  const std::string b = "http://cdn.test/a/b/";
  // Ranges without an offset continue per address: 100@50 on v.ts ends at 150, so a later length
  // of 20 there becomes 20@150, even with w.ts in between, whose own 7@3 makes its next 5 start at
  // 10. A range of 10 at 9223372036854775800 would end past 9223372036854775807 and fails. With a
  // key of another format first and the identity key second, segments point at key 1, and
  // repeating the first tag adds no new entry.
  return {
      // Keys.
      {"key_applies_until_the_next",
       key(std::string("METHOD=AES-128,URI=\"k1.bin\",IV=") + kIv) + seg("s0.ts") + seg("s1.ts") +
           key("METHOD=AES-128,URI=\"https://keys.test/k2?t=1\"") + seg("s2.ts") +
           key("METHOD=NONE") + seg("s3.ts"),
       "seg 0 " + b + "s0.ts key 0\nseg 1 " + b + "s1.ts key 0\nseg 2 " + b +
           "s2.ts key 1\nseg 3 " + b + "s3.ts\nkey 0 AES-128 identity " + b + "k1.bin iv " +
           kIvBytes + "\nkey 1 AES-128 identity https://keys.test/k2?t=1\n",
       ""},
      {"iv_with_upper_prefix_and_explicit_identity",
       key("METHOD=AES-128,URI=\"k\",KEYFORMAT=\"identity\",IV="
           "0X0000000000000000000000000000ABcd") +
           seg("s0.ts"),
       "seg 0 " + b + "s0.ts key 0\nkey 0 AES-128 identity " + b +
           "k iv 0000000000000000000000000000abcd\n",
       ""},
      {"same_key_again_is_the_same_key",
       key("METHOD=AES-128,URI=\"k\"") + seg("s0.ts") + key("METHOD=AES-128,URI=\"k\"") +
           seg("s1.ts"),
       "seg 0 " + b + "s0.ts key 0\nseg 1 " + b + "s1.ts key 0\nkey 0 AES-128 identity " + b +
           "k\n",
       ""},
      {"key_between_extinf_and_address_applies_to_that_segment",
       "#EXTINF:1,\n" + key("METHOD=AES-128,URI=\"k\"") + "s0.ts\n",
       "seg 0 " + b + "s0.ts key 0\nkey 0 AES-128 identity " + b + "k\n", ""},
      // A key in another format beside the identity one is another way to the same key.
      {"identity_key_wins_over_other_formats",
       kFairPlay + key("METHOD=AES-128,URI=\"k\"") + seg("s0.ts") + kFairPlay + seg("s1.ts"),
       "seg 0 " + b + "s0.ts key 1\nseg 1 " + b +
           "s1.ts key 1\nkey 0 SAMPLE-AES com.apple.streamingkeydelivery\nkey 1 AES-128 "
           "identity " +
           b + "k\n",
       ""},
      {"other_format_alone_is_recorded_for_refusal", std::string(kFairPlay) + seg("s0.ts"),
       "seg 0 " + b + "s0.ts key 0\nkey 0 SAMPLE-AES com.apple.streamingkeydelivery\n", ""},
      {"unknown_method_is_recorded_for_refusal",
       key("METHOD=SAMPLE-AES-CTR,URI=\"k\"") + seg("s0.ts"),
       "seg 0 " + b + "s0.ts key 0\nkey 0 SAMPLE-AES-CTR identity\n", ""},
      {"none_ends_every_format",
       std::string(kFairPlay) + key("METHOD=AES-128,URI=\"k\"") + key("METHOD=NONE") + seg("s0.ts"),
       "seg 0 " + b + "s0.ts\nkey 0 SAMPLE-AES com.apple.streamingkeydelivery\nkey 1 AES-128 " +
           "identity " + b + "k\n",
       ""},
      {"key_without_method", key("URI=\"k\"") + seg("s0.ts"), "",
       "playlist line 2: #EXT-X-KEY: attribute METHOD is missing"},
      {"aes_key_without_uri", key("METHOD=AES-128") + seg("s0.ts"), "",
       "playlist line 2: #EXT-X-KEY: attribute URI is missing"},
      {"aes_key_with_empty_uri", key("METHOD=AES-128,URI=\"\"") + seg("s0.ts"), "",
       "playlist line 2: #EXT-X-KEY: attribute URI is empty"},
      {"aes_key_with_unquoted_uri", key("METHOD=AES-128,URI=k.bin") + seg("s0.ts"), "",
       "playlist line 2: #EXT-X-KEY: attribute URI is not a quoted string"},
      {"iv_of_fifteen_bytes", key("METHOD=AES-128,URI=\"k\",IV=0x0102030405060708090a0b0c0d0e0f"),
       "", "playlist line 2: #EXT-X-KEY: attribute IV is not 16 bytes"},
      {"iv_without_prefix",
       key("METHOD=AES-128,URI=\"k\",IV=000102030405060708090a0b0c0d0e0f") + seg("s0.ts"), "",
       "playlist line 2: #EXT-X-KEY: attribute IV is not a hexadecimal sequence"},
      {"key_with_broken_attributes", key("METHOD=AES-128,URI=\"k") + seg("s0.ts"), "",
       "playlist line 2: #EXT-X-KEY: attribute URI has no closing quote"},

      // Initialisation sections.
      {"map_applies_until_the_next",
       "#EXT-X-MAP:URI=\"init.mp4\"\n" + seg("s0.m4s") + "#EXT-X-MAP:URI=\"init.mp4\"\n" +
           seg("s1.m4s") + "#EXT-X-MAP:URI=\"https://o.test/init2.mp4\"\n" + seg("s2.m4s"),
       "seg 0 " + b + "s0.m4s map 0\nseg 1 " + b + "s1.m4s map 0\nseg 2 " + b +
           "s2.m4s map 1\nmap 0 " + b + "init.mp4\nmap 1 https://o.test/init2.mp4\n",
       ""},
      {"map_with_byte_range_under_a_key",
       key("METHOD=AES-128,URI=\"k\",IV=" + std::string(kIv)) +
           "#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"720@0\"\n#EXTINF:1,\n"
           "#EXT-X-BYTERANGE:1000@720\nall.mp4\n",
       "seg 0 " + b + "all.mp4 range 1000@720 key 0 map 0\nkey 0 AES-128 identity " + b + "k iv " +
           kIvBytes + "\nmap 0 " + b + "all.mp4 range 720@0 key 0\n",
       ""},
      {"map_between_extinf_and_address_applies_to_that_segment",
       "#EXTINF:1,\n#EXT-X-MAP:URI=\"i.mp4\"\ns0.m4s\n",
       "seg 0 " + b + "s0.m4s map 0\nmap 0 " + b + "i.mp4\n", ""},
      {"map_range_without_offset", "#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"720\"\n" + seg("s"), "",
       "playlist line 2: #EXT-X-MAP: attribute BYTERANGE has no offset"},
      {"map_without_uri", "#EXT-X-MAP:BYTERANGE=\"720@0\"\n" + seg("s"), "",
       "playlist line 2: #EXT-X-MAP: attribute URI is missing"},

      // Byte ranges.
      {"ranges_continue_per_address",
       "#EXTINF:1,\n#EXT-X-BYTERANGE:100@50\nv.ts\n#EXT-X-BYTERANGE:7@3\n#EXTINF:1,\nw.ts\n"
       "#EXTINF:1,\n#EXT-X-BYTERANGE:20\nv.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:5\nw.ts\n"
       "#EXTINF:1,\nv.ts\n",
       "seg 0 " + b + "v.ts range 100@50\nseg 1 " + b + "w.ts range 7@3\nseg 2 " + b +
           "v.ts range 20@150\nseg 3 " + b + "w.ts range 5@10\nseg 4 " + b + "v.ts\n",
       ""},
      {"range_without_offset_and_nothing_before",
       "#EXTINF:1,\n#EXT-X-BYTERANGE:100@0\nv.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:100\nw.ts\n", "",
       "playlist line 7: #EXT-X-BYTERANGE without an offset, and no earlier range of this "
       "address"},
      // A skipped segment still took its bytes of the file.
      {"skipped_segment_moves_the_next_range",
       "#EXTINF:\n#EXT-X-BYTERANGE:10@0\nv.ts\n#EXTINF:1,\n#EXT-X-BYTERANGE:10\nv.ts\n",
       "seg 0 " + b + "v.ts range 10@10\n", ""},
      {"second_range_for_one_address",
       "#EXTINF:1,\n#EXT-X-BYTERANGE:10@0\n#EXT-X-BYTERANGE:20@0\nv.ts\n", "",
       "playlist line 4: #EXT-X-BYTERANGE: a second one before the segment's address"},
      {"range_of_no_bytes", "#EXTINF:1,\n#EXT-X-BYTERANGE:0@0\nv.ts\n", "",
       "playlist line 3: #EXT-X-BYTERANGE: length is 0"},
      {"range_with_sign", "#EXTINF:1,\n#EXT-X-BYTERANGE:+10@0\nv.ts\n", "",
       "playlist line 3: #EXT-X-BYTERANGE: length is not a decimal integer below 2^63"},
      {"range_with_bad_offset", "#EXTINF:1,\n#EXT-X-BYTERANGE:10@x\nv.ts\n", "",
       "playlist line 3: #EXT-X-BYTERANGE: offset is not a decimal integer below 2^63"},
      {"range_past_64_bits", "#EXTINF:1,\n#EXT-X-BYTERANGE:10@9223372036854775800\nv.ts\n", "",
       "playlist line 4: #EXT-X-BYTERANGE ends beyond 9223372036854775807"},

      // Media sequence numbers, and the segment structure they count.
      {"media_sequence_numbers_the_segments",
       "#EXT-X-MEDIA-SEQUENCE:41\n" + seg("a") + "#EXT-X-DISCONTINUITY\n# a comment\n" + seg("b"),
       "seg 41 " + b + "a\nseg 42 " + b + "b\n", ""},
      {"media_sequence_before_the_first_address", "#EXTINF:1,\n#EXT-X-MEDIA-SEQUENCE:9\na\n",
       "seg 9 " + b + "a\n", ""},
      {"media_sequence_after_a_segment", seg("a") + "#EXT-X-MEDIA-SEQUENCE:9\n" + seg("b"), "",
       "playlist line 4: #EXT-X-MEDIA-SEQUENCE: after the first segment"},
      {"media_sequence_twice", "#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-MEDIA-SEQUENCE:1\n", "",
       "playlist line 3: #EXT-X-MEDIA-SEQUENCE: given twice"},
      {"media_sequence_negative", "#EXT-X-MEDIA-SEQUENCE:-1\n", "",
       "playlist line 2: #EXT-X-MEDIA-SEQUENCE: not a decimal integer"},
      {"media_sequence_at_the_top_of_the_range",
       "#EXT-X-MEDIA-SEQUENCE:9223372036854775807\n" + seg("a") + seg("b"), "",
       "playlist line 6: media sequence number beyond 9223372036854775807"},
      {"extinf_twice", "#EXTINF:1,\n#EXTINF:2,\na\n", "",
       "playlist line 3: #EXTINF before the address of the segment on line 2"},
      {"tags_between_extinf_and_address_apply_to_it",
       "#EXTINF:1,\n#EXT-X-DISCONTINUITY\n" + key("METHOD=AES-128,URI=\"k\"") +
           "#EXT-X-MAP:URI=\"i\"\n#EXT-X-BYTERANGE:5@0\n\na\n",
       "seg 0 " + b + "a range 5@0 key 0 map 0\nkey 0 AES-128 identity " + b + "k\nmap 0 " + b +
           "i key 0\n",
       ""},

      // Master playlists.
      {"master_variants_and_renditions",
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"en\",DEFAULT=YES,URI=\"en/a.m3u8\"\n"
       "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"in\",NAME=\"main\"\n"
       "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"s\",NAME=\"en\",URI=\"s.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=1280000,CODECS=\"avc1.4d401f,mp4a.40.2\","
       "RESOLUTION=640x360\nlow/index.m3u8\n"
       "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n"
       "#EXT-X-STREAM-INF:BANDWIDTH=2560000,AUDIO=\"aac\"\nhttps://o.test/hi.m3u8?t=1\n",
       "variant 1280000 " + b + "low/index.m3u8\nvariant 2560000 https://o.test/hi.m3u8?t=1 " +
           "audio aac\naudio aac " + b + "en/a.m3u8\naudio in -\n",
       ""},
      {"variant_without_address_at_the_end", "#EXT-X-STREAM-INF:BANDWIDTH=1\n", "", ""},
      {"variant_without_bandwidth", "#EXT-X-STREAM-INF:AUDIO=\"a\"\nv.m3u8\n", "",
       "playlist line 2: #EXT-X-STREAM-INF: attribute BANDWIDTH is missing"},
      {"variant_twice", "#EXT-X-STREAM-INF:BANDWIDTH=1\n#EXT-X-STREAM-INF:BANDWIDTH=2\nv\n", "",
       "playlist line 3: #EXT-X-STREAM-INF before the address of the variant stream on line 2"},
      {"segment_after_variant", "#EXT-X-STREAM-INF:BANDWIDTH=1\nv\n" + seg("a"), "",
       "playlist line 5: the playlist has both segments and variant streams"},
      {"variant_after_segment", seg("a") + "#EXT-X-STREAM-INF:BANDWIDTH=1\nv\n", "",
       "playlist line 5: the playlist has both segments and variant streams"},
      {"audio_rendition_without_group", "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"a\"\n", "",
       "playlist line 2: #EXT-X-MEDIA: attribute GROUP-ID is missing"},
  };
}

// A row against kUrl, whole and in pieces of one byte, which cuts every tag and attribute
// somewhere; what the parser read is compared as described.
void expectRow(const TagCase& c, std::string (*described)(const ParsedPlaylist&)) {
  const std::string body = withHeader(c.body);
  for (std::size_t size : {body.size() + 1, std::size_t{1}}) {
    SCOPED_TRACE("pieces of " + std::to_string(size));
    const fedPieces fed = feedInPieces(kUrl, body, size);
    if (!c.error.empty()) {
      ASSERT_TRUE(fed.error) << described(fed.playlist);
      EXPECT_EQ(fed.error->message(), c.error);
      // No error shows a key, not even one written into its address.
      EXPECT_EQ(fed.error->message().find("secret"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(fed.error) << fed.error->message();
    EXPECT_EQ(described(fed.playlist), c.want);
  }
}

// Separate from PlaylistParse because its rows compare the full description instead of addresses
// and durations.
class PlaylistTags : public ::testing::TestWithParam<TagCase> {};

TEST_P(PlaylistTags, Cases) { expectRow(GetParam(), describe); }

INSTANTIATE_TEST_SUITE_P(Hls, PlaylistTags, ::testing::ValuesIn(tagCases()),
                         ::testing::PrintToStringParamName());

// What real packagers write that the parser must refuse (addresses the program cannot fetch,
// delta updates, gaps) or read as they mean it (a duration without its comma, blanks around
// lines and inside addresses). Rows use TagCase, and want adds the durations to describe().
std::string withDurations(const ParsedPlaylist& p) {
  std::ostringstream out;
  out << describe(p) << "durations";
  for (const ParsedFragment& f : p.frags) out << " " << f.seconds;
  out << "\n";
  return out.str();
}

std::string notWeb(const std::string& what, const std::string& scheme) {
  return what + " has the scheme \"" + scheme +
         "\", which is not supported (only http and https are)";
}

constexpr const char* kDelta =
    "the playlist is a delta update (#EXT-X-SKIP): segments are left out";

std::vector<TagCase> realWorldCases() {
  const std::string b = "http://cdn.test/a/b/";
  return {
      // Only web addresses, whatever else the reference names; nothing but the scheme is shown.
      {"data_key", key("METHOD=AES-128,URI=\"data:;base64,c2VjcmV0IGtleSAxMjM0NTY=\"") + seg("s"),
       "", "playlist line 2: #EXT-X-KEY: " + notWeb("attribute URI", "data")},
      {"key_delivery_uri_under_aes", key("METHOD=AES-128,URI=\"skd://secret-asset\"") + seg("s"),
       "", "playlist line 2: #EXT-X-KEY: " + notWeb("attribute URI", "skd")},
      {"file_segment", seg("file:///etc/passwd"), "",
       "playlist line 3: " + notWeb("the segment address", "file")},
      {"ftp_map", "#EXT-X-MAP:URI=\"ftp://o.test/init.mp4\"\n" + seg("s"), "",
       "playlist line 2: #EXT-X-MAP: " + notWeb("attribute URI", "ftp")},
      {"rtmp_variant", "#EXT-X-STREAM-INF:BANDWIDTH=1\nrtmp://o.test/live\n", "",
       "playlist line 3: " + notWeb("the variant stream address", "rtmp")},
      {"web_schemes_in_any_case",
       key("METHOD=AES-128,URI=\"Http://k.test/k\"") + seg("HTTPS://o.test/a.ts"),
       "seg 0 HTTPS://o.test/a.ts key 0\nkey 0 AES-128 identity Http://k.test/k\ndurations 1\n",
       ""},
      // Never fetched, so never refused.
      {"stray_address_of_another_scheme", "data:,x\n" + seg("a.ts"),
       "seg 0 " + b + "a.ts\ndurations 1\n", ""},
      {"rooted_and_network_addresses_of_every_kind",
       key("METHOD=AES-128,URI=\"/keys/k.bin\"") + "#EXT-X-MAP:URI=\"//o.test/i.mp4\"\n" +
           seg("/s/0.m4s") + seg("../1.m4s"),
       "seg 0 http://cdn.test/s/0.m4s key 0 map 0\nseg 1 http://cdn.test/a/1.m4s key 0 map 0\n"
       "key 0 AES-128 identity http://cdn.test/keys/k.bin\nmap 0 http://o.test/i.mp4 key 0\n"
       "durations 1 1\n",
       ""},
      {"rooted_variant", "#EXT-X-STREAM-INF:BANDWIDTH=1\n/v/index.m3u8\n",
       "variant 1 http://cdn.test/v/index.m3u8\ndurations\n", ""},

      // Delta updates.
      {"delta_update",
       "#EXT-X-SERVER-CONTROL:CAN-SKIP-UNTIL=36\n#EXT-X-MEDIA-SEQUENCE:10\n"
       "#EXT-X-SKIP:SKIPPED-SEGMENTS=3\n" +
           seg("s13.ts"),
       "", kDelta},
      {"delta_update_after_a_segment", seg("a") + "#EXT-X-SKIP:SKIPPED-SEGMENTS=1\n", "", kDelta},
      {"tag_that_only_begins_like_skip", "#EXT-X-SKIPPED:1\n" + seg("a"),
       "seg 0 " + b + "a\ndurations 1\n", ""},

      // Gaps, counted over the whole playlist.
      {"gaps", seg("a") + "#EXT-X-GAP\n" + seg("b") + seg("c") + "#EXTINF:1,\n#EXT-X-GAP\nd\n", "",
       "2 of 4 segments are gaps (#EXT-X-GAP)"},
      {"one_gap_refuses_the_stream", "#EXT-X-GAP\n" + seg("a"), "",
       "1 of 1 segments are gaps (#EXT-X-GAP)"},
      {"gaps_after_the_end_list_are_not_read",
       seg("a") + "#EXT-X-GAP\n" + seg("b") + "#EXT-X-ENDLIST\n#EXT-X-GAP\n" + seg("c"), "",
       "1 of 2 segments are gaps (#EXT-X-GAP)"},
      {"gap_marks_only_the_next_segment", seg("a") + "#EXT-X-GAP\nstray\n" + seg("b"),
       "seg 0 " + b + "a\nseg 1 " + b + "b\ndurations 1 1\n", ""},

      // Durations without their comma.
      {"duration_without_comma", "#EXTINF:5220\nepisode.ts\n",
       "seg 0 " + b + "episode.ts\ndurations 5220\n", ""},
      {"duration_without_comma_before_blanks", "#EXTINF:9.5 \t\nb.ts\n",
       "seg 0 " + b + "b.ts\ndurations 9.5\n", ""},
      {"duration_without_comma_not_a_number", "#EXTINF:abc\nb.ts\n", "",
       "Invalid fragment duration on line 2:8"},

      // Blanks.
      {"blanks_around_every_line",
       "  #EXT-X-MEDIA-SEQUENCE:7 \n\t#EXT-X-KEY:METHOD=AES-128,URI=\"k\" \n#EXTINF:2, \n"
       " a.ts\t\n \t \n#EXT-X-ENDLIST  \n" +
           seg("never.ts"),
       "seg 7 " + b + "a.ts key 0\nkey 0 AES-128 identity " + b + "k\ndurations 2\n", ""},
      {"blank_line_between_extinf_and_address", "#EXTINF:1,\n \t \na.ts\n",
       "seg 0 " + b + "a.ts\ndurations 1\n", ""},
      {"blanks_inside_addresses",
       key("METHOD=AES-128,URI=\"my key.bin\"") + seg("my\tseg 1.ts?t=a b"),
       "seg 0 " + b + "my%09seg%201.ts?t=a%20b key 0\nkey 0 AES-128 identity " + b +
           "my%20key.bin\ndurations 1\n",
       ""},
  };
}

class PlaylistRealWorld : public ::testing::TestWithParam<TagCase> {};

TEST_P(PlaylistRealWorld, RefusedOrReadAsMeant) { expectRow(GetParam(), withDurations); }

INSTANTIATE_TEST_SUITE_P(Hls, PlaylistRealWorld, ::testing::ValuesIn(realWorldCases()),
                         ::testing::PrintToStringParamName());

// One row for the choice among variants. Unlike the rows above, its error comes from BestVariant;
// reading the playlist has to succeed in any case.
struct BestVariantCase {
  const char* name;
  std::string body;   // a master playlist after its #EXTM3U line
  std::string want;   // the chosen variant's address, when error is empty
  std::string error;  // the whole error text, or "" for success
  friend void PrintTo(const BestVariantCase& c, std::ostream* os) { *os << c.name; }
};

class PlaylistBestVariant : public ::testing::TestWithParam<BestVariantCase> {};

// Reads the playlist in one call and then chooses, so a failure shows which of the two steps went
// wrong.
TEST_P(PlaylistBestVariant, Cases) {
  const BestVariantCase& c = GetParam();
  Result<ParsedPlaylist> playlist = ReadPlaylist("http://cdn.test/m.m3u8", withHeader(c.body));
  // Asserted before looking at the row's error: even the row without variants must parse, since a
  // variant tag with no address after it is dropped silently.
  ASSERT_TRUE(playlist) << playlist.error().message();
  // The answer is a position in the playlist's list of variants, and it may be used as an index
  // only when the result holds a value.
  Result<std::size_t> best = BestVariant(*playlist);
  if (!c.error.empty()) {
    ASSERT_FALSE(best) << "chose " << playlist->variants[*best].url;
    EXPECT_EQ(best.error().message(), c.error);
    return;
  }
  ASSERT_TRUE(best) << best.error().message();
  // Compares the address and not the position, so rows with equal bandwidths need different
  // addresses to show which one won.
  EXPECT_EQ(playlist->variants[*best].url, c.want);
}

// Both renditions of the group have addresses, so a variant that uses it carries no sound itself.
// One row adds a third rendition without an address, and that alone makes the group usable again.
constexpr const char* kSeparateAudio =
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"sep\",NAME=\"en\",URI=\"en.m3u8\"\n"
    "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"sep\",NAME=\"fr\",URI=\"fr.m3u8\"\n";

// Among 800000, 1600000 and 1200000 the middle entry wins, and on a tie the earlier one stays.
// When the 1600000 variant depends on separate audio, the one with 800000 is taken; if no other is
// left, the result is an error and not a silent video. A group name that matches no rendition does
// not rule a variant out.
INSTANTIATE_TEST_SUITE_P(
    Master, PlaylistBestVariant,
    ::testing::Values(
        BestVariantCase{"highest_bandwidth",
                        "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=1600000\nhigh.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=1200000\nmid.m3u8\n",
                        "http://cdn.test/high.m3u8", ""},
        BestVariantCase{"first_of_equals",
                        "#EXT-X-STREAM-INF:BANDWIDTH=5\na.m3u8\n"
                        "#EXT-X-STREAM-INF:BANDWIDTH=5\nb.m3u8\n",
                        "http://cdn.test/a.m3u8", ""},
        // The better variant would be saved without sound.
        BestVariantCase{"separate_audio_is_passed_over",
                        std::string(kSeparateAudio) +
                            "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=1600000,AUDIO=\"sep\"\nhigh.m3u8\n",
                        "http://cdn.test/low.m3u8", ""},
        BestVariantCase{"group_with_audio_in_the_stream",
                        std::string(kSeparateAudio) +
                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"sep\",NAME=\"main\"\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow.m3u8\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=1600000,AUDIO=\"sep\"\nhigh.m3u8\n",
                        "http://cdn.test/high.m3u8", ""},
        BestVariantCase{"group_that_no_rendition_names",
                        "#EXT-X-STREAM-INF:BANDWIDTH=800000,AUDIO=\"none\"\nlow.m3u8\n",
                        "http://cdn.test/low.m3u8", ""},
        BestVariantCase{"every_variant_has_separate_audio",
                        std::string(kSeparateAudio) +
                            "#EXT-X-STREAM-INF:BANDWIDTH=1600000,AUDIO=\"sep\"\nhigh.m3u8\n",
                        "",
                        "every variant stream of the master playlist takes its audio from a "
                        "separate rendition, which is not supported"},
        BestVariantCase{"no_variants", "#EXT-X-STREAM-INF:BANDWIDTH=1\n", "",
                        "the master playlist has no variant streams"}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::engine