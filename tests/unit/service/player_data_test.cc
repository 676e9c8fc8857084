// SPDX-License-Identifier: MIT
#include "service/player_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/client.h"
#include "service/float_text.h"
#include "support/player_page.h"
#include "support/replica_server.h"

namespace brelvantis::service {
namespace {

using ::testing::HasSubstr;

// Follows player data from a web page to typed values. PlayersDataScanner cuts the text assigned
// to playersData out of the HTML, getPlayersData decodes that text into players whose playlists
// nest containers and clips, and getPlayersDataFromUrl joins both steps to a page fetched from a
// local server. The sections below take these steps in that order. Results are compared mostly as
// short strings built by describe, and the error texts are pinned because scan and decode errors
// must reach the caller of the fetch unchanged. This constant is the scanner's one error text.
const char kSyntaxError[] = "playersdata has syntax error";

// ---- Scanner ------------------------------------------------------------------------------

struct ScanCase {
  const char* name;
  // The page is a std::string, so a piece of it can be cut at any byte offset.
  std::string page;
  std::string want;        // the capture, when error is empty
  const char* error = "";  // the expected error text
  friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

// Runs the scanner over page cut into pieces at the given offsets.
Result<std::string> scanInPieces(const std::string& page, const std::vector<std::size_t>& cuts) {
  // One scanner takes all the pieces, since its state between calls is what the split tests are
  // about.
  PlayersDataScanner scanner;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  // The page's size closes the list, so the last piece runs to the end of the page. With cuts {4}
  // and 10 bytes the pieces are 0 to 4 and 4 to 10.
  ends.push_back(page.size());
  for (std::size_t to : ends) {
    Result<bool> more = scanner.Feed(std::string_view(page).substr(from, to - from));
    if (!more) return Forward(more.error());
    // False means the value is complete, so the remaining pieces are not fed.
    if (!*more) break;
    from = to;
  }
  // Take is called whether the scan ended at a semicolon or the page simply ran out, because a
  // value without a semicolon is still handed over.
  return scanner.Take();
}

// ASSERT macros leave only the function they stand in, so after a failure the caller goes on with
// its next cut. The text in how tells which cut failed.
void expectScan(const ScanCase& c, const Result<std::string>& got, const std::string& how) {
  if (*c.error) {
    ASSERT_FALSE(got) << how << ": captured " << *got;
    EXPECT_EQ(got.error().message(), c.error) << how;
  } else {
    ASSERT_TRUE(got) << how << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << how;
  }
}

class IsolateTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(IsolateTest, WholePage) {
  const ScanCase& c = GetParam();
  expectScan(c, isolatePlayersDataJson(c.page), "whole page");
}

// The page arrives in network-sized pieces: every state (a partial marker, an open string, a
// pending escape) must carry over from one piece to the next.
TEST_P(IsolateTest, EverySplitAndByteByByte) {
  const ScanCase& c = GetParam();
  // Both ends are included: cutting at 0 makes the first piece empty and cutting at the page's
  // size makes the last one empty, so empty chunks are tested too. A page of n bytes is scanned n
  // + 1 times.
  for (std::size_t cut = 0; cut <= c.page.size(); ++cut) {
    expectScan(c, scanInPieces(c.page, {cut}), "cut at " + std::to_string(cut));
  }
  std::vector<std::size_t> everyByte;
  // Cuts run from 1 to size - 1 and scanInPieces adds the end itself. A page of 3 bytes gives cuts
  // 1 and 2, hence three pieces of one byte.
  for (std::size_t i = 1; i < c.page.size(); ++i) everyByte.push_back(i);
  expectScan(c, scanInPieces(c.page, everyByte), "byte by byte");
}

// The value ends at the first ';' outside double quotes with no bracket open. The marker is
// matched without backing up: in "var var playersData" the second 'v' breaks the match and is not
// tried as a new start, so nothing is found. In "var players var playersData" the blank breaks it,
// and the following 'v' starts afresh. Outside a string a backslash has no effect, so the quote
// after it opens a string.
INSTANTIATE_TEST_SUITE_P(
    Isolate, IsolateTest,
    ::testing::Values(
        ScanCase{"list_up_to_semicolon", "<script>var playersData = [1, 2];var x = 3;", "[1, 2]"},
        ScanCase{"object_value", "var playersData = {\"a\": [1]};", "{\"a\": [1]}"},
        ScanCase{"semicolon_in_string", R"(var playersData = ["a;b"];)", R"(["a;b"])"},
        ScanCase{"brackets_in_string", R"(var playersData = ["]}[{"];)", R"(["]}[{"])"},
        ScanCase{"escaped_quote_in_string", R"(var playersData = ["a\"];b"];)", R"(["a\"];b"])"},
        ScanCase{"two_backslashes_then_quote_closes", R"(var playersData = ["a\\"];x)",
                 R"(["a\\"])"},
        ScanCase{"semicolon_inside_brackets", "var playersData = [1;2];", "[1;2]"},
        ScanCase{"backslash_outside_string_is_plain", R"(var playersData = [\"];"];)",
                 R"([\"];"])"},
        ScanCase{"single_quotes_are_not_strings", "var playersData = 'a;b';", "'a"},
        ScanCase{"broken_partial_match_not_retried", "var var playersData = [1];", ""},
        ScanCase{"junk_before_marker", "xvar playersData = [1];", "[1]"},
        ScanCase{"restart_after_partial_marker", "var players var playersData = [1];", "[1]"},
        ScanCase{"marker_needs_its_blank", "var playersData =[1];", ""},
        ScanCase{"marker_is_case_sensitive", "var PlayersData = [1];", ""},
        ScanCase{"first_marker_wins", "var playersData = 1;var playersData = 2;", "1"},
        ScanCase{"no_semicolon_runs_to_end", "var playersData = [1] \n", "[1] \n"},
        ScanCase{"no_semicolon_runs_to_next_one", "var playersData = [1]\n<p>a;b</p>", "[1]\n<p>a"},
        ScanCase{"cut_off_value", "var playersData = [{\"a\": [1", "[{\"a\": [1"},
        ScanCase{"no_marker", "<html><body>nothing here;</body></html>", ""},
        ScanCase{"empty_page", "", ""},
        ScanCase{"mismatched_closer", "var playersData = [}", "", kSyntaxError},
        ScanCase{"closer_with_nothing_open", "var playersData = ];", "", kSyntaxError},
        ScanCase{"closer_after_balanced_value", "var playersData = [] ];", "", kSyntaxError},
        // Brackets before the marker are page text, not player data.
        ScanCase{"closer_before_marker_ignored", "]}<script>var playersData = [];", "[]"}),
    ::testing::PrintToStringParamName());

// Feeds one chunk; "more", "done" or the error text.
std::string feed(PlayersDataScanner& scanner, std::string_view chunk) {
  // An error and the two successful answers become one string, so a test can state each step of a
  // scan in one line.
  Result<bool> more = scanner.Feed(chunk);
  if (!more) return more.error().message();
  return *more ? "more" : "done";
}

TEST(Isolate, StopsAtTheSemicolonAndIgnoresLaterChunks) {
  PlayersDataScanner scanner;
  ASSERT_EQ(feed(scanner, "var playersData = [1]"), "more");
  // The closers behind the semicolon are in the same chunk and would be a syntax error if the
  // scanner read on to the chunk's end.
  ASSERT_EQ(feed(scanner, "; ]]]"), "done");
  // A closer after the end would be a syntax error if it were scanned.
  ASSERT_EQ(feed(scanner, "]"), "done");
  EXPECT_EQ(scanner.Take(), "[1]");
}

TEST(Isolate, RealisticPageFixture) {
  std::string page = testing::ReadFixture("pages/episode_sub_dub.html");
  Result<std::string> json = isolatePlayersDataJson(page);
  ASSERT_TRUE(json) << json.error().message();
  EXPECT_TRUE(json->starts_with("[{\"selectedItemAK\""));
  EXPECT_TRUE(json->ends_with("}]"));
  // The captured text goes straight into the decoder, which shows that the two steps fit together
  // on a whole page.
  Result<std::vector<playerData>> players = getPlayersData(*json);
  ASSERT_TRUE(players) << players.error().message();
  ASSERT_EQ(players->size(), 1u);
  EXPECT_EQ(players->front().showSlug, "moonlit-harbor");
}

// ---- Decoding and conversion ---------------------------------------------------------------

std::string describe(const playlistItem& item);

// Calls describe for each item, and describe calls back here for a container's items, which is why
// describe is declared ahead. Two clips A and B with one video each give "[K(A)#0*1,K(B)#0*1]".
std::string describeAll(const std::vector<playlistItem>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += describe(items[i]);
  }
  return out + "]";
}

// C(title)[children] for a container, K(title)#number*videos for a clip.
std::string describe(const playlistItem& item) {
  if (const auto* container = std::get_if<playlistItemContainer>(&item.kind)) {
    return "C(" + container->title + ")" + describeAll(container->items);
  }
  // An item that is not a container must be a clip here; for anything else std::get would throw
  // and fail the test.
  const auto& clip = std::get<playlistItemClip>(item.kind);
  return "K(" + clip.title + ")#" + FormatFloat32(clip.number) + "*" +
         std::to_string(clip.videoSet.size());
}

// P(slug)[items] per player, separated by blanks.
std::string describe(const std::vector<playerData>& players) {
  std::string out;
  for (const playerData& p : players) {
    // The blank goes before each player but the first, so an empty list gives an empty string.
    if (!out.empty()) out += " ";
    out.append("P(").append(p.showSlug).append(")").append(describeAll(p.playlist));
  }
  return out;
}

struct DecodeCase {
  const char* name;
  std::string json;
  std::string want;  // describe() of the result
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class GetPlayersDataTest : public ::testing::TestWithParam<DecodeCase> {};

// Compares the whole tree through describe, so a lost, extra or reordered item shows up as a
// difference in one string.
TEST_P(GetPlayersDataTest, Converts) {
  const DecodeCase& c = GetParam();
  Result<std::vector<playerData>> got = getPlayersData(c.json);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(describe(*got), c.want);
}

// A clip with one video and the given extra members.
std::string clip(const std::string& title, const std::string& extra = "") {
  // The parts are pasted in unescaped: title must already be valid inside a JSON string, and extra
  // must begin with a comma because it follows the videoSet member.
  return R"({"itemType":"clip","title":")" + title + R"(","videoSet":[{}])" + extra + "}";
}
std::string container(const std::string& title, const std::string& items) {
  // items is pasted between the brackets, so several items need their own commas between them.
  return R"({"itemType":"container","title":")" + title + R"(","items":[)" + items + "]}";
}
std::string player(const std::string& items) {
  // One player with the slug "show", which is why most expected strings begin with "P(show)".
  return R"([{"selectedItemAK":"show","playlist":[)" + items + "]}]";
}

// Skipping works from the inside out: in nested_empty_container_left_out the clip has no videos,
// so Inner ends up empty and goes, and then Outer goes as well. Players are treated differently,
// since an element that is not an object still counts as a player without slug or items. A number
// is read only from a JSON string: "12.5" gives 12.5, while a bare 12 reads as missing and gives
// 0.
INSTANTIATE_TEST_SUITE_P(
    GetPlayersData, GetPlayersDataTest,
    ::testing::Values(
        DecodeCase{"empty_list", "[]", ""}, DecodeCase{"blank_around_value", " \n\t[] \r\n", ""},
        DecodeCase{"player_without_keys", "[{}]", "P()[]"},
        DecodeCase{"clip_kept", player(clip("A", R"(,"number":"12.5")")), "P(show)[K(A)#12.5*1]"},
        DecodeCase{"clip_number_missing_is_zero", player(clip("A")), "P(show)[K(A)#0*1]"},
        DecodeCase{"season_container", player(container("Season 1", clip("A") + "," + clip("B"))),
                   "P(show)[C(Season 1)[K(A)#0*1,K(B)#0*1]]"},
        DecodeCase{"order_kept",
                   player(clip("A") + "," + container("S", clip("B")) + "," + clip("C")),
                   "P(show)[K(A)#0*1,C(S)[K(B)#0*1],K(C)#0*1]"},
        DecodeCase{"other_item_type_left_out",
                   player(R"({"itemType":"movie","videoSet":[{}]},)" + clip("A")),
                   "P(show)[K(A)#0*1]"},
        DecodeCase{"item_type_is_case_sensitive", player(R"({"itemType":"Clip","videoSet":[{}]})"),
                   "P(show)[]"},
        DecodeCase{"missing_item_type_left_out", player(R"({"videoSet":[{}]})"), "P(show)[]"},
        DecodeCase{"clip_without_video_set_left_out", player(R"({"itemType":"clip"})"),
                   "P(show)[]"},
        DecodeCase{"clip_with_empty_video_set_left_out",
                   player(R"({"itemType":"clip","videoSet":[]})"), "P(show)[]"},
        // The number is read only once the clip has videos.
        DecodeCase{"bad_number_of_skipped_clip_ignored",
                   player(R"({"itemType":"clip","number":"twelve"},)" + clip("A")),
                   "P(show)[K(A)#0*1]"},
        DecodeCase{
            "container_of_skipped_items_left_out",
            player(container("S", R"({"itemType":"movie"},{"itemType":"clip"})") + "," + clip("A")),
            "P(show)[K(A)#0*1]"},
        DecodeCase{"empty_container_left_out", player(container("S", "")), "P(show)[]"},
        DecodeCase{"nested_empty_container_left_out",
                   player(container("Outer", container("Inner", R"({"itemType":"clip"})"))),
                   "P(show)[]"},
        DecodeCase{"nested_containers_kept",
                   player(container("Season 7", container("Season 1", clip("A")))),
                   "P(show)[C(Season 7)[C(Season 1)[K(A)#0*1]]]"},
        DecodeCase{"video_without_keys_counts", player(R"({"itemType":"clip","videoSet":[{},{}]})"),
                   "P(show)[K()#0*2]"},
        DecodeCase{
            "several_players",
            R"([{"selectedItemAK":"a","playlist":[)" + clip("A") + R"(]},{"selectedItemAK":"b"}])",
            "P(a)[K(A)#0*1] P(b)[]"},
        // Values of an unexpected JSON kind read as absent.
        DecodeCase{"top_level_null_is_empty", "null", ""},
        DecodeCase{"top_level_object_is_empty", R"({"playlist":[]})", ""},
        DecodeCase{"player_not_an_object", R"([1,"x",null,[]])", "P()[] P()[] P()[] P()[]"},
        DecodeCase{"playlist_not_a_list", R"([{"selectedItemAK":"s","playlist":{"a":1}}])",
                   "P(s)[]"},
        DecodeCase{"slug_not_a_string", R"([{"selectedItemAK":5,"playlist":[]}])", "P()[]"},
        DecodeCase{"playlist_elements_not_objects", player(R"(1,"clip",null,[],true)"),
                   "P(show)[]"},
        DecodeCase{"item_type_not_a_string", player(R"({"itemType":["clip"],"videoSet":[{}]})"),
                   "P(show)[]"},
        DecodeCase{"items_not_a_list",
                   player(R"({"itemType":"container","items":{"0":)" + clip("A") + "}}"),
                   "P(show)[]"},
        DecodeCase{"video_set_not_a_list", player(R"({"itemType":"clip","videoSet":{"0":{}}})"),
                   "P(show)[]"},
        DecodeCase{"video_not_an_object_still_a_video",
                   player(R"({"itemType":"clip","videoSet":[1,null,"v"]})"), "P(show)[K()#0*3]"},
        DecodeCase{"number_as_json_number_is_missing", player(clip("A", R"(,"number":12)")),
                   "P(show)[K(A)#0*1]"},
        DecodeCase{"title_not_a_string", player(R"({"itemType":"clip","title":7,"videoSet":[{}]})"),
                   "P(show)[K()#0*1]"}),
    ::testing::PrintToStringParamName());

struct DecodeErrorCase {
  const char* name;
  std::string json;
  const char* wantInMessage;  // a part of the error text that must appear
  friend void PrintTo(const DecodeErrorCase& c, std::ostream* os) { *os << c.name; }
};

class GetPlayersDataErrorTest : public ::testing::TestWithParam<DecodeErrorCase> {};

TEST_P(GetPlayersDataErrorTest, Fails) {
  const DecodeErrorCase& c = GetParam();
  Result<std::vector<playerData>> got = getPlayersData(c.json);
  // If decoding succeeds against expectation, the description of what came out is printed.
  ASSERT_FALSE(got) << describe(*got);
  // NotFound is what formatPlaylistItem gives for an item of an unknown type, so a real failure
  // must not look like it.
  EXPECT_FALSE(got.error().Is(NotFound()));
  // Only a part of the message is required: the cases with a bad number pin just the quoted
  // number, not the words around it.
  EXPECT_THAT(got.error().message(), HasSubstr(c.wantInMessage));
}

// "1e39" is well-formed but exceeds the largest 32-bit float, about 3.4e38, so it fails just as
// "twelve" does. The cut-off text is 9 bytes long, which is the count its message gives.
INSTANTIATE_TEST_SUITE_P(
    GetPlayersData, GetPlayersDataErrorTest,
    ::testing::Values(DecodeErrorCase{"empty_capture", "", "playersData: no JSON value"},
                      DecodeErrorCase{"cut_off", "[{\"a\": [1",
                                      "playersData: JSON cut short after 9 bytes"},
                      DecodeErrorCase{"text_after_value", "[1]\n<p>a",
                                      "playersData: invalid JSON at byte 5: unexpected '<'"},
                      DecodeErrorCase{"javascript_not_json", "['a']",
                                      "playersData: invalid JSON at byte 2: unexpected \"'\""},
                      DecodeErrorCase{"number_not_decimal",
                                      player(clip("A", R"(,"number":"twelve")")), "\"twelve\""},
                      DecodeErrorCase{"number_out_of_range",
                                      player(clip("A", R"(,"number":"1e39")")), "\"1e39\""},
                      // A bad number deep in a later player still fails the whole page.
                      DecodeErrorCase{"bad_number_anywhere_fails_page",
                                      R"([{"playlist":[)" + clip("A") + R"(]},{"playlist":[)" +
                                          container("S", clip("B", R"(,"number":"0x1")")) + "]}]",
                                      "\"0x1\""}),
    ::testing::PrintToStringParamName());

TEST(GetPlayersData, FillsEveryField) {
  // Several keys differ from the fields they fill: itemAK goes to itemSlug, artist to showName and
  // BRELvantisID to brelvantisId. The unknown key "extra" must do no harm.
  const std::string json = R"([{"selectedItemAK":"moonlit-harbor","playlist":[
      {"itemType":"clip","description":"D","itemClass":"episode","itemAK":"slug-1",
       "artist":"Moonlit Harbor","showUrl":"/shows/moonlit-harbor?x=1","title":"T",
       "number":"3","showId":"99","videoSet":[
         {"authToken":"?tok","BRELvantisID":"111","hdUrl":"h","hd1080Url":"f","sdUrl":"s",
          "languageMode":"sub","extra":1}]}]}])";
  Result<std::vector<playerData>> got = getPlayersData(json);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->size(), 1u);
  // The sizes are asserted before front() is used, because front() on an empty vector is undefined
  // behaviour.
  ASSERT_EQ(got->front().playlist.size(), 1u);
  const auto& c = std::get<playlistItemClip>(got->front().playlist.front().kind);
  EXPECT_EQ(c.itemType, "clip");
  EXPECT_EQ(c.description, "D");
  EXPECT_EQ(c.itemClass, "episode");
  EXPECT_EQ(c.itemSlug, "slug-1");
  EXPECT_EQ(c.showName, "Moonlit Harbor");
  EXPECT_EQ(c.showId, 0);  // no key fills it
  EXPECT_EQ(c.showUrl, "/shows/moonlit-harbor?x=1");
  EXPECT_EQ(c.title, "T");
  // 3 is exact in a 32-bit float, so plain equality is enough.
  EXPECT_EQ(c.number, 3.0f);
  ASSERT_EQ(c.videoSet.size(), 1u);
  const videoItem& v = c.videoSet.front();
  EXPECT_EQ(v.authToken, "?tok");
  EXPECT_EQ(v.brelvantisId, "111");
  EXPECT_EQ(v.hdUrl, "h");
  EXPECT_EQ(v.hd1080Url, "f");
  EXPECT_EQ(v.sdUrl, "s");
  EXPECT_EQ(v.languageMode, "sub");
}

// Neither the container nor its clip has a title here, and the video has only a language. What is
// absent must read as an empty string, not as an error.
TEST(GetPlayersData, ContainerFieldsAndMissingKeysStayEmpty) {
  Result<std::vector<playerData>> got =
      getPlayersData(player(R"({"itemType":"container","itemClass":"season","items":[)"
                            R"({"itemType":"clip","videoSet":[{"languageMode":"dub"}]}]})"));
  ASSERT_TRUE(got) << got.error().message();
  const auto& c = std::get<playlistItemContainer>(got->front().playlist.front().kind);
  EXPECT_EQ(c.itemType, "container");
  EXPECT_EQ(c.itemClass, "season");
  EXPECT_EQ(c.title, "");
  const auto& k = std::get<playlistItemClip>(c.items.front().kind);
  EXPECT_EQ(k.title, "");
  EXPECT_EQ(k.description, "");
  const videoItem& v = k.videoSet.front();
  EXPECT_EQ(v.languageMode, "dub");
  EXPECT_EQ(v.brelvantisId, "");
  EXPECT_EQ(v.authToken, "");
}

// Calls the converter for a single item directly, where an unknown type shows up as NotFound. In a
// whole playlist such an item is merely left out, as other_item_type_left_out expects.
TEST(FormatPlaylistItem, NotFoundIsTheSharedValue) {
  Result<playlistItem> got = formatPlaylistItem(nlohmann::json::parse(R"({"itemType":"x"})"));
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(NotFound()));
}

// Wraps one clip in depth containers, so depth 2 gives two openings, the clip and two closings.
// The clip is needed because containers without any kept item are dropped.
std::string nestedContainers(std::size_t depth) {
  std::string json;
  for (std::size_t i = 0; i < depth; ++i) json += R"({"itemType":"container","items":[)";
  json += clip("A");
  for (std::size_t i = 0; i < depth; ++i) json += "]}";
  return player(json);
}

TEST(GetPlayersData, NestingUpToTheLimitIsKept) {
  Result<std::vector<playerData>> got = getPlayersData(nestedContainers(kMaxPlaylistDepth));
  ASSERT_TRUE(got) << got.error().message();
  // One item at the top proves that the conversion reached the innermost clip, since otherwise the
  // containers around it would have been dropped as empty.
  EXPECT_EQ(got->front().playlist.size(), 1u);
}

// A page nested deeper fails instead of running the converter out of stack.
TEST(GetPlayersData, NestingBeyondTheLimitFails) {
  // One level more than the limit is the smallest depth that must fail, so this and the test
  // before it fix the limit from both sides.
  Result<std::vector<playerData>> got = getPlayersData(nestedContainers(kMaxPlaylistDepth + 1));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "playersdata: playlist nested too deeply");
  // Far beyond the limit the failure itself is what counts, and the message is not compared.
  got = getPlayersData(nestedContainers(20000));
  ASSERT_FALSE(got);
}

// These lists are not playlist containers, so the playlist limit doesn't apply. The outermost list
// is the list of players, and its one element is a list rather than an object, which gives one
// empty player.
TEST(GetPlayersData, DeeplyNestedListsDoNotCrash) {
  std::string json(200000, '[');
  json.append(200000, ']');
  Result<std::vector<playerData>> got = getPlayersData(json);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(describe(*got), "P()[]");
}

// ---- Fetching a page -----------------------------------------------------------------------

class GetPlayersDataFromUrlTest : public ::testing::Test {
 protected:
  // Members are initialised in the order declared: context is built from web and from the server's
  // address, so both must come before it.
  testing::ReplicaServer server;
  // Cookies are kept so that a session set by one reply is sent with the next request.
  http::Client web{http::ClientOptions{.keepCookies = true}};
  Context context{web, server.Origin(), server.HostPort()};

  void servePage(const std::string& path, const std::string& html, int status = 200) {
    // The handler runs after servePage has returned, so it holds its own copies of html and
    // status.
    server.On("GET", path, [html, status](const testing::SeenRequest&, httplib::Response& res) {
      res.status = status;
      res.set_content(html, "text/html");
    });
  }
};

TEST_F(GetPlayersDataFromUrlTest, ReadsTheEmbeddedPlayerData) {
  testing::PageEpisode page;
  page.showSlug = "moonlit-harbor";
  page.seasonTitle = "Season 2";
  page.clipTitle = "Moonlit Harbor - The Tide";
  page.number = "4";
  page.videos = {testing::StandardVideo("sub", "1001", "?t=1")};
  servePage("/shows/moonlit-harbor/videos/official/the-tide", testing::PlayerPageHtml(page));

  Result<std::vector<playerData>> got = getPlayersDataFromUrl(
      context, server.Origin() + "/shows/moonlit-harbor/videos/official/the-tide");
  ASSERT_TRUE(got) << got.error().message();
  // The whole way is covered in one string: slug, season container, clip title, number 4 and one
  // video.
  EXPECT_EQ(describe(*got), "P(moonlit-harbor)[C(Season 2)[K(Moonlit Harbor - The Tide)#4*1]]");
}

TEST_F(GetPlayersDataFromUrlTest, StatusOtherThan200NamesStatusAndAddressWithoutQuery) {
  // Both replies are set up with valid player data, so the status alone must cause the failure.
  // 204 shows that other success codes are refused too.
  servePage("/gone", testing::PlayerPageHtmlFromJson("[]"), 404);
  servePage("/moved", testing::PlayerPageHtmlFromJson("[]"), 204);
  for (const char* path : {"/gone", "/moved"}) {
    const std::string url = server.Origin() + path;
    // The token is part of the request only; the expected message ends with the address as it was
    // before the query was added.
    Result<std::vector<playerData>> got = getPlayersDataFromUrl(context, url + "?token=secret");
    ASSERT_FALSE(got) << path;
    const std::string status = std::string(path) == "/gone" ? "404" : "204";
    EXPECT_EQ(got.error().message(), "playersData: got status code " + status + " from " + url);
  }
}

// A page that is not there is NotFound(), as a JSON endpoint's refusal is; any other refusal,
// a server that cannot serve now included, is a failure of its own.
TEST_F(GetPlayersDataFromUrlTest, OnlyAPageThatIsNotThereIsNotFound) {
  const std::vector<std::pair<int, bool>> statuses{
      {404, true}, {410, true}, {403, false}, {500, false}, {503, false}};
  for (const auto& [status, notFound] : statuses) {
    const std::string path = "/status-" + std::to_string(status);
    servePage(path, testing::PlayerPageHtmlFromJson("[]"), status);
    Result<std::vector<playerData>> got = getPlayersDataFromUrl(context, server.Origin() + path);
    ASSERT_FALSE(got) << status;
    EXPECT_EQ(got.error().Is(NotFound()), notFound) << status;
    EXPECT_EQ(got.error().message(), "playersData: got status code " + std::to_string(status) +
                                         " from " + server.Origin() + path);
  }
}

TEST_F(GetPlayersDataFromUrlTest, AddressOutsideTheSiteIsRefusedWithoutARequest) {
  const std::string origin = server.Origin();  // "http://127.0.0.1:PORT"
  const std::string secure = "https" + origin.substr(4) + "/page";
  const std::string upper = "HTTP" + origin.substr(4) + "/page";
  // The port is the server's own and only the host name differs, so the address is compared as
  // text and not by where it leads.
  const std::string otherHost = "http://localhost:" + std::to_string(server.Port()) + "/page";
  for (const std::string& url : {secure, upper, otherHost, std::string("/page"), std::string()}) {
    Result<std::vector<playerData>> got = getPlayersDataFromUrl(context, url);
    ASSERT_FALSE(got) << url;
    EXPECT_EQ(got.error().message(), "Url not supported: " + url);
  }
  // The refusal has to come before any traffic, so the server must have seen nothing.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(GetPlayersDataFromUrlTest, AnythingAfterTheBaseIsAccepted) {
  // The base alone, without a path, is under the base.
  servePage("/", testing::PlayerPageHtmlFromJson("[]"));
  // A request for the bare origin arrives at the server as "/", which is why the page is served
  // there.
  Result<std::vector<playerData>> got = getPlayersDataFromUrl(context, server.Origin());
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->empty());
}

TEST_F(GetPlayersDataFromUrlTest, ScanAndDecodeErrorsComeBackUnchanged) {
  servePage("/syntax", testing::PlayerPageHtmlFromJson("[}"));
  // There is no semicolon, so the capture runs to the end of the page and takes the closing tag
  // with it. In the captured text the digit 1 is byte 8 and '<' is byte 9, the position the
  // decoder reports below; it counts from the start of the capture, not of the page.
  servePage("/cut", "<script>var playersData = [{\"a\": 1</script>");
  Result<std::vector<playerData>> got = getPlayersDataFromUrl(context, server.Origin() + "/syntax");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), kSyntaxError);
  got = getPlayersDataFromUrl(context, server.Origin() + "/cut");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "playersData: invalid JSON at byte 9: unexpected '<'");
}

// A page with no player data at all (the login form a visitor without a session gets, for
// one) is named in the error, without its query string, rather than left to the decoder.
TEST_F(GetPlayersDataFromUrlTest, PageWithoutPlayerDataIsNamed) {
  servePage("/plain", "<html>no player here</html>");
  // Here the marker is present but the value ends at once, which must give the same error as a
  // page without the marker.
  servePage("/empty", "<script>var playersData = ;</script>");
  for (const char* path : {"/plain", "/empty"}) {
    Result<std::vector<playerData>> got =
        getPlayersDataFromUrl(context, server.Origin() + path + "?token=secret");
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().message(), "playersData: no player data on " + server.Origin() + path);
  }
}

TEST_F(GetPlayersDataFromUrlTest, RequestErrorComesBackUnchanged) {
  std::string deadOrigin;
  {
    testing::ReplicaServer gone;  // a port that nothing listens on once it is destroyed
    // The address is copied out because the server is destroyed at the end of this block.
    deadOrigin = gone.Origin();
  }
  Context dead{web, deadOrigin, ""};
  Result<std::vector<playerData>> got = getPlayersDataFromUrl(dead, deadOrigin + "/page");
  ASSERT_FALSE(got);
  // The message comes from the request itself and must not gain the prefix used for status and
  // decoding errors.
  EXPECT_THAT(got.error().message(), ::testing::Not(HasSubstr("playersData")));
}

TEST_F(GetPlayersDataFromUrlTest, SendsTheSessionCookies) {
  server.On("GET", "/login-cookie", [](const testing::SeenRequest&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_content("ok", "text/plain");
  });
  // The cookie is fetched with the same client that context refers to, so the page request below
  // finds it in that client's store.
  ASSERT_TRUE(web.Get(server.Origin() + "/login-cookie"));
  servePage("/page", testing::PlayerPageHtmlFromJson("[]"));
  ASSERT_TRUE(getPlayersDataFromUrl(context, server.Origin() + "/page"));
  std::vector<testing::SeenRequest> seen = server.Requests();
  // Exactly two requests are expected, the cookie and then the page, so back() is the page
  // request.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen.back().cookie, HasSubstr("session=abc"));
}

// The page after the player data is never read: a body far larger than the player data is
// abandoned after the ";".
TEST_F(GetPlayersDataFromUrlTest, StopsReadingAtTheEndOfThePlayerData) {
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kChunks = 4096;  // 256 MiB if it were all read
  // The provider runs on a server thread while the test reads the count, so it is atomic, and
  // shared ownership keeps it alive for the handler.
  auto provided = std::make_shared<std::atomic<std::size_t>>(0);
  server.On("GET", "/long", [provided](const testing::SeenRequest&, httplib::Response& res) {
    res.set_chunked_content_provider("text/html", [provided](std::size_t, httplib::DataSink& sink) {
      // fetch_add returns the count before this call, so the first call sees 0 and sends the
      // player data.
      std::size_t n = provided->fetch_add(1);
      if (n == 0) {
        std::string head = "<script>var playersData = [];";
        // The first chunk is padded with blanks to the full 64 KiB, so the semicolon lies near its
        // start and the scan can end within it.
        head.resize(kChunk, ' ');
        return sink.write(head.data(), head.size());
      }
      if (n >= kChunks) {
        sink.done();
        return true;
      }
      std::string filler(kChunk, ']');  // would be a syntax error if scanned
      // When the client has hung up, the write fails and the false it returns stops the provider.
      return sink.write(filler.data(), filler.size());
    });
  });
  Result<std::vector<playerData>> got = getPlayersDataFromUrl(context, server.Origin() + "/long");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_TRUE(got->empty());
  // A client that read to the end would need the call that finishes the body, the one with n equal
  // to 4096, and the count would then stand above kChunks.
  EXPECT_LT(provided->load(), kChunks);
}

}  // namespace
}  // namespace brelvantis::service
