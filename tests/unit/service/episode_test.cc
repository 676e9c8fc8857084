// SPDX-License-Identifier: MIT
#include "service/episode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/client.h"
#include "support/player_page.h"
#include "support/replica_server.h"

namespace brelvantis::service {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::PageEpisode;
using testing::PageVideo;
using testing::StandardVideo;

// A video entry with the three addresses given as they are.
PageVideo video(const std::string& lang, const std::string& id, const std::string& token,
                const std::string& sd, const std::string& hd, const std::string& hd1080) {
  return PageVideo{lang, id, token, sd, hd, hd1080};
}

// An episode page with one clip, optionally inside a season.
PageEpisode page(const std::string& seasonTitle, const std::string& clipTitle,
                 std::vector<PageVideo> videos, const std::string& number = "1") {
  PageEpisode p;
  p.show = "Moonlit Harbor";
  p.showSlug = "moonlit-harbor";
  p.seasonTitle = seasonTitle;
  p.clipTitle = clipTitle;
  p.number = number;
  p.description = "About " + clipTitle;
  p.videos = std::move(videos);
  return p;
}

// Serves episode pages from the replica and collects episodes from them.
class EpisodeTest : public ::testing::Test {
 protected:
  // The order of these members matters: context is built from web and from server.Origin(), so
  // both must be declared, and so constructed, before it.
  testing::ReplicaServer server;
  http::Client web{http::ClientOptions{.keepCookies = true}};
  Context context{web, server.Origin(), "cdn.test:8080"};
  // Number of pages served so far, shared by serve and serveChanging. It is raised before use, so
  // the first page ends in ep-1 and the next in ep-2, and two pages in one test never share a
  // path.
  int pages = 0;

  // Serves html at a new address and returns that address.
  std::string serve(const std::string& html, int status = 200) {
    const std::string path = "/shows/moonlit-harbor/videos/official/ep-" + std::to_string(++pages);
    // The handler runs after serve has returned, so it must hold its own copies of html and
    // status. Capturing references would leave it reading dead locals.
    server.On("GET", path, [html, status](const testing::SeenRequest&, httplib::Response& res) {
      res.status = status;
      res.set_content(html, "text/html");
    });
    return server.Origin() + path;
  }
  // Always answers with status 200. A test that needs another status renders the page itself and
  // calls the overload above.
  std::string serve(const PageEpisode& p) { return serve(testing::PlayerPageHtml(p)); }

  // A page whose answer the test changes between requests.
  struct ChangingPage {
    // Guards html and status. Requests are answered while the test thread waits in its client
    // call, so the handler reads these fields from another thread than the one that calls Set.
    std::mutex mutex;
    std::string html;
    int status = 200;
    void Set(std::string newHtml, int newStatus = 200) {
      std::lock_guard lock(mutex);
      html = std::move(newHtml);
      status = newStatus;
    }
  };
  std::string serveChanging(const std::shared_ptr<ChangingPage>& state) {
    const std::string path = "/shows/moonlit-harbor/videos/official/ep-" + std::to_string(++pages);
    // The handler shares ownership of the state and reads it anew for each request. One address
    // can therefore answer differently on the next collectData, which a repeated collection needs
    // because an episode keeps its address.
    server.On("GET", path, [state](const testing::SeenRequest&, httplib::Response& res) {
      // Held until both fields are copied into the response, so a reply can't combine the old
      // status with the new html.
      std::lock_guard lock(state->mutex);
      res.status = state->status;
      res.set_content(state->html, "text/html");
    });
    return server.Origin() + path;
  }

  // An episode collected from a page; the test fails when collecting does.
  Episode collected(const std::string& html) {
    Episode episode(context, serve(html));
    Result<void> result = episode.collectData();
    // This has to be EXPECT_TRUE, because ASSERT_TRUE returns without a value and won't compile in
    // a function that returns an Episode. After a failure the test goes on with whatever the
    // episode holds. The message is evaluated only on failure, so error() is not called on a
    // success.
    EXPECT_TRUE(result) << result.error().message();
    return episode;
  }
  Episode collected(const PageEpisode& p) { return collected(testing::PlayerPageHtml(p)); }
};

// Constructing an episode makes no request: every field has its default, and asking for the
// bitrates of an unknown language mode gives an empty list, not an error.
TEST_F(EpisodeTest, NewEpisodeHasOnlyItsAddress) {
  Episode episode(context, "http://example.test/ep");
  EXPECT_EQ(episode.Url(), "http://example.test/ep");
  EXPECT_EQ(episode.SeasonNumber(), 0);
  EXPECT_EQ(episode.EpisodeNumber(), 0.0f);
  EXPECT_EQ(episode.Title(), "");
  EXPECT_EQ(episode.Summary(), "");
  EXPECT_THAT(episode.Languages(), IsEmpty());
  EXPECT_THAT(episode.BitRates("sub"), IsEmpty());
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(EpisodeTest, CollectsARealisticPage) {
  Episode episode = collected(testing::ReadFixture("pages/episode_sub_dub.html"));
  EXPECT_EQ(episode.SeasonNumber(), 3);
  EXPECT_EQ(episode.EpisodeNumber(), 12.0f);
  EXPECT_EQ(episode.Title(), "The Long Tide");
  // The summary contains "{north]", a mismatched pair of brackets, as well as quotes and
  // backslashes. Brackets inside a JSON string must not count when the end of the player data is
  // looked for; outside a string, the same mismatch is a syntax error in the Collect cases below.
  EXPECT_EQ(episode.Summary(),
            "The harbor freezes; Ren finds a map marked \"{north]\" and a note: \\\"wait\\\".");
  EXPECT_THAT(episode.Languages(), ElementsAre("sub", "dub"));
  EXPECT_THAT(episode.BitRates("sub"), ElementsAre(750, 1500, 2000, 2500, 4000));
  EXPECT_THAT(episode.BitRates("dub"), ElementsAre(750, 1500, 2000, 2500));
  EXPECT_THAT(episode.BitRates("raw"), IsEmpty());
  // The last video's token serves every language mode.
  Result<std::string> sub = episode.GetStreamUrl(4000, "sub");
  ASSERT_TRUE(sub) << sub.error().message();
  // 4000 is offered for "sub", so it stays as asked. The video id, 730412, appears twice: once as
  // a directory and once at the start of the file name.
  EXPECT_EQ(*sub,
            "http://cdn.test:8080/038C48/SV/480/730412/730412-480-4000K.mp4.m3u8"
            "?hdnts=exp=1700000000~acl=/*~hmac=9c1e");
}

struct TitleCase {
  const char* name;
  const char* clipTitle;
  const char* want;
  // PrintToStringParamName builds the test's name from this output. The name field must therefore
  // be unique within its suite and use only letters, digits and underscores.
  friend void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
};

class EpisodeTitleTest : public EpisodeTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(EpisodeTitleTest, CutAfterFirstSeparator) {
  // The separator is a hyphen with a blank on both sides. "A - B - C" is cut after the first one
  // and leaves "B - C", while "Show - " leaves nothing. "Spider-Man -Again" contains no such
  // sequence, so it stays whole.
  Episode episode = collected(page("", GetParam().clipTitle, {StandardVideo("sub", "1", "?t")}));
  EXPECT_EQ(episode.Title(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, EpisodeTitleTest,
    ::testing::Values(TitleCase{"show_and_episode", "Show Name - Episode Title", "Episode Title"},
                      TitleCase{"first_separator_only", "A - B - C", "B - C"},
                      TitleCase{"no_separator", "Episode Title", "Episode Title"},
                      TitleCase{"hyphen_without_blanks", "Spider-Man -Again", "Spider-Man -Again"},
                      TitleCase{"separator_at_end", "Show - ", ""},
                      TitleCase{"separator_at_start", " - Title", "Title"},
                      TitleCase{"empty", "", ""}),
    ::testing::PrintToStringParamName());

struct SeasonCase {
  const char* name;
  const char* containerTitle;
  int32_t want;       // when error is empty
  const char* error;  // expected error text
  friend void PrintTo(const SeasonCase& c, std::ostream* os) { *os << c.name; }
};

class EpisodeSeasonTest : public EpisodeTest, public ::testing::WithParamInterface<SeasonCase> {};

// The season is the text after the last blank, and all of it must be a number. "Book 1 Season 12"
// gives "12"; "Season 2 " gives an empty text and fails; "Season" has no blank, so the whole title
// is tried. The error quotes the piece that was tried, not the full title.
TEST_P(EpisodeSeasonTest, FromLastWordOfContainerTitle) {
  const SeasonCase& c = GetParam();
  // Built by hand because collected() would report the expected failures as test failures.
  Episode episode(context,
                  serve(page(c.containerTitle, "S - T", {StandardVideo("sub", "1", "?t")})));
  Result<void> result = episode.collectData();
  // An empty error text marks a case that must succeed; want is compared only then.
  if (*c.error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
  } else {
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(episode.SeasonNumber(), c.want);
  }
}

// The limits are those of int32_t: 2147483647 and -2147483648 are accepted, and 2147483648 is
// refused, not wrapped. One leading sign is allowed, so "+3" passes and "+-2" fails. A tab doesn't
// split words, which is why that error shows "Season" and the number together.
INSTANTIATE_TEST_SUITE_P(
    Seasons, EpisodeSeasonTest,
    ::testing::Values(
        SeasonCase{"season_word", "Season 2", 2, ""}, SeasonCase{"bare_number", "2", 2, ""},
        SeasonCase{"plus_sign", "Season +3", 3, ""}, SeasonCase{"minus_sign", "Season -1", -1, ""},
        SeasonCase{"last_word_counts", "Book 1 Season 12", 12, ""},
        SeasonCase{"largest", "Season 2147483647", INT32_MAX, ""},
        SeasonCase{"smallest", "Season -2147483648", INT32_MIN, ""},
        SeasonCase{"leading_zeros", "Season 007", 7, ""},
        SeasonCase{"no_number", "Season", 0, "episode: can't parse season number (\"Season\")"},
        SeasonCase{"trailing_blank", "Season 2 ", 0, "episode: can't parse season number (\"\")"},
        SeasonCase{"too_large", "Season 2147483648", 0,
                   "episode: can't parse season number (\"2147483648\")"},
        SeasonCase{"fraction", "Season 2.5", 0, "episode: can't parse season number (\"2.5\")"},
        SeasonCase{"sign_only", "Season +", 0, "episode: can't parse season number (\"+\")"},
        SeasonCase{"two_signs", "Season +-2", 0, "episode: can't parse season number (\"+-2\")"},
        SeasonCase{"tab_is_not_a_blank", "Season\t2", 0,
                   "episode: can't parse season number (\"Season\t2\")"},
        SeasonCase{"hexadecimal", "Season 0x10", 0,
                   "episode: can't parse season number (\"0x10\")"}),
    ::testing::PrintToStringParamName());

TEST_F(EpisodeTest, ClipOutsideAnyContainerKeepsSeasonZero) {
  // An empty season title puts the clip directly into the playlist, so no title is parsed and the
  // default season stays.
  Episode episode = collected(page("", "S - T", {StandardVideo("sub", "1", "?t")}));
  EXPECT_EQ(episode.SeasonNumber(), 0);
}

TEST_F(EpisodeTest, OutermostContainerSetsTheSeason) {
  // This clip has no number, token or addresses, and collecting it still succeeds. A video set
  // with at least one entry is enough for a clip to count.
  const std::string clip =
      R"({"itemType":"clip","title":"T","videoSet":[{"languageMode":"sub","BRELvantisID":"1"}]})";
  // The children are handled before the container's own title is read. The inner container
  // therefore sets season 1 first, and the outer one then overwrites it with 7.
  const std::string json = R"([{"playlist":[{"itemType":"container","title":"Season 7","items":[)"
                           R"({"itemType":"container","title":"Season 1","items":[)" +
                           clip + "]}]}]}]";
  Episode episode = collected(testing::PlayerPageHtmlFromJson(json));
  EXPECT_EQ(episode.SeasonNumber(), 7);
}

// A container's title is read only after one of its children held a clip.
TEST_F(EpisodeTest, SeasonIsReadOnlyFromContainersThatHeldAClip) {
  const std::string clip =
      R"({"itemType":"clip","title":"T","videoSet":[{"languageMode":"sub","BRELvantisID":"1"}]})";
  // "Extras" is no number, so reading this title would make the whole collection fail. Its only
  // clip has an empty video set and counts as not found, so the container is passed over and the
  // clip after it makes the collection succeed.
  const std::string hollow =
      R"({"itemType":"container","title":"Extras","items":[{"itemType":"clip","videoSet":[]}]})";
  Episode episode =
      collected(testing::PlayerPageHtmlFromJson(R"([{"playlist":[)" + hollow + "," + clip + "]}]"));
  EXPECT_EQ(episode.SeasonNumber(), 0);

  // The outer title is read once the inner container succeeded, and may fail then.
  const std::string nested = R"([{"playlist":[{"itemType":"container","title":"Specials","items":[)"
                             R"({"itemType":"container","title":"Season 4","items":[)" +
                             clip + "]}]}]}]";
  Episode failing(context, serve(testing::PlayerPageHtmlFromJson(nested)));
  // "Season 4" is parsed without trouble, but the error from the outer title still fails the whole
  // collection. A bad title on a container that held a clip is not skipped like a container
  // without clips.
  Result<void> result = failing.collectData();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "episode: can't parse season number (\"Specials\")");
}

struct BitrateCase {
  const char* name;
  const char* sd;
  const char* hd;
  const char* hd1080;
  std::vector<int32_t> want;
  friend void PrintTo(const BitrateCase& c, std::ostream* os) { *os << c.name; }
};

class EpisodeBitrateTest : public EpisodeTest, public ::testing::WithParamInterface<BitrateCase> {};

// Each address stands for fixed bitrates: the first for 750 and 1500, the second for 2000 and
// 2500, the third for 4000. The lists join in that order, so a page with only the third address
// gives just 4000.
TEST_P(EpisodeBitrateTest, FromTheAddressesOffered) {
  const BitrateCase& c = GetParam();
  Episode episode = collected(page("", "T", {video("sub", "1", "?t", c.sd, c.hd, c.hd1080)}));
  EXPECT_EQ(episode.BitRates("sub"), c.want);
  // Holds for the cases without bitrates too: a video's language mode is listed even when none of
  // its addresses counts.
  EXPECT_THAT(episode.Languages(), ElementsAre("sub"));
}

INSTANTIATE_TEST_SUITE_P(
    Bitrates, EpisodeBitrateTest,
    ::testing::Values(
        BitrateCase{"sd_and_hd", "http://c/sd", "http://c/hd", "", {750, 1500, 2000, 2500}},
        BitrateCase{"all_three",
                    "http://c/sd",
                    "https://c/hd",
                    "http://c/fhd",
                    {750, 1500, 2000, 2500, 4000}},
        BitrateCase{"only_1080", "", "", "https://c/fhd", {4000}},
        BitrateCase{"upper_case_scheme_adds_nothing",
                    "http://c/sd",
                    "http://c/hd",
                    "HTTP://c/fhd",
                    {750, 1500, 2000, 2500}},
        BitrateCase{"three_bytes_add_nothing", "htt", "http://c/hd", "", {2000, 2500}},
        BitrateCase{"bare_scheme_counts", "http", "", "", {750, 1500}},
        BitrateCase{"relative_address_adds_nothing", "/sd/1.mp4", "", "", {}},
        BitrateCase{"none", "", "", "", {}}),
    ::testing::PrintToStringParamName());

TEST_F(EpisodeTest, SecondVideoOfALanguageReplacesTheFirst) {
  Episode episode =
      collected(page("", "T",
                     {video("sub", "111", "?first", "http://c/sd", "http://c/hd", "http://c/fhd"),
                      video("sub", "222", "?second", "", "http://c/hd", "")}));
  // Languages gets one entry per video and keeps duplicates. Bitrates and ids are stored per mode,
  // so there the later video wins.
  EXPECT_THAT(episode.Languages(), ElementsAre("sub", "sub"));
  // The lists are replaced, not merged. The first video offered all five bitrates, but only the
  // two of the second video's HD address are left.
  EXPECT_THAT(episode.BitRates("sub"), ElementsAre(2000, 2500));
  Result<std::string> id = episode.getBrelvantisId("sub");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "222");
}

TEST_F(EpisodeTest, VideoWithoutLanguageModeCountsUnderTheEmptyMode) {
  Episode episode = collected(page("", "T", {video("", "9", "?t", "http://c/sd", "", "")}));
  EXPECT_THAT(episode.Languages(), ElementsAre(""));
  // The empty text is an ordinary key here, so the bitrates are found by asking for "".
  EXPECT_THAT(episode.BitRates(""), ElementsAre(750, 1500));
}

TEST_F(EpisodeTest, EveryClipOfThePlaylistIsApplied) {
  // Only the first player's items are used, in order. Both clips add their language mode and
  // bitrates, but title, summary, number and token exist once per episode, so the second clip's
  // values replace the first's. The movie has a video set too, yet its item type rules it out.
  const std::string json = R"([{"playlist":[
      {"itemType":"clip","title":"Show - First","description":"one","number":"1",
       "videoSet":[{"languageMode":"sub","BRELvantisID":"1","authToken":"?a","sdUrl":"http://s"}]},
      {"itemType":"movie","title":"ignored","videoSet":[{"languageMode":"raw"}]},
      {"itemType":"clip","title":"Show - Second","description":"two","number":"2.5",
       "videoSet":[{"languageMode":"dub","BRELvantisID":"2","authToken":"?b","hdUrl":"http://h"}]}
    ]},{"playlist":[{"itemType":"clip","title":"Other player","videoSet":[{"languageMode":"x"}]}]}])";
  Episode episode = collected(testing::PlayerPageHtmlFromJson(json));
  EXPECT_EQ(episode.Title(), "Second");
  EXPECT_EQ(episode.Summary(), "two");
  // The page gives the number as text, "2.5", and it is parsed into a float; episode numbers need
  // not be whole.
  EXPECT_EQ(episode.EpisodeNumber(), 2.5f);
  EXPECT_THAT(episode.Languages(), ElementsAre("sub", "dub"));
  EXPECT_THAT(episode.BitRates("sub"), ElementsAre(750, 1500));
  EXPECT_THAT(episode.BitRates("dub"), ElementsAre(2000, 2500));
  EXPECT_THAT(episode.BitRates("x"), IsEmpty());  // the second player is not looked at
  Result<std::string> url = episode.GetStreamUrl(750, "sub");
  ASSERT_TRUE(url) << url.error().message();
  // The id 1 and the bitrate come from the first clip, since they are kept per mode, but the token
  // is "?b" from the second. A change that stored tokens per mode would break this.
  EXPECT_TRUE(url->ends_with("/1-480-750K.mp4.m3u8?b")) << *url;
}

TEST_F(EpisodeTest, RecollectingReplacesCollectionsAndKeepsUntouchedFields) {
  auto state = std::make_shared<ChangingPage>();
  state->Set(testing::PlayerPageHtml(page(
      "Season 2", "S - Old", {StandardVideo("sub", "1", "?t"), StandardVideo("dub", "2", "?t")})));
  Episode episode(context, serveChanging(state));
  ASSERT_TRUE(episode.collectData());
  // The second page differs in each respect checked below: no container, a new title and number,
  // and only the "dub" video.
  state->Set(testing::PlayerPageHtml(page("", "S - New", {StandardVideo("dub", "3", "?u")}, "5")));
  ASSERT_TRUE(episode.collectData());
  EXPECT_EQ(episode.SeasonNumber(), 2);  // no container this time: the season survives
  EXPECT_EQ(episode.Title(), "New");
  EXPECT_EQ(episode.EpisodeNumber(), 5.0f);
  // The list must be emptied at the start of a collection. If it only grew, it would now hold
  // "sub", "dub", "dub".
  EXPECT_THAT(episode.Languages(), ElementsAre("dub"));
  EXPECT_THAT(episode.BitRates("sub"), IsEmpty());
  // One language mode left: its id serves whatever mode is asked for.
  Result<std::string> id = episode.getBrelvantisId("sub");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "3");
}

struct CollectErrorCase {
  const char* name;
  std::string json;   // served inside a page with status 200
  const char* error;  // exact text; empty: only check that it is not "video set not found"
  friend void PrintTo(const CollectErrorCase& c, std::ostream* os) { *os << c.name; }
};

class EpisodeCollectErrorTest : public EpisodeTest,
                                public ::testing::WithParamInterface<CollectErrorCase> {};

TEST_P(EpisodeCollectErrorTest, Fails) {
  const CollectErrorCase& c = GetParam();
  Episode episode(context, serve(testing::PlayerPageHtmlFromJson(c.json)));
  Result<void> result = episode.collectData();
  ASSERT_FALSE(result);
  // The handlers use the NotFound kind to say that an item held no clip and can be skipped. It
  // must not leave collectData: when no item held a clip, the caller gets the plain "video set not
  // found" error instead.
  EXPECT_FALSE(result.error().Is(NotFound()));
  if (*c.error) {
    EXPECT_EQ(result.error().message(), c.error);
  } else {
    EXPECT_NE(result.error().message(), "episode: video set not found");
  }
}

// "[}" and "[{]" fail because their brackets don't pair. "[{'a': 1}]" has paired brackets but is
// not JSON, so only its failure is checked, not its text. In "bad_number" the clip does have a
// video, and the unreadable number still fails the collection instead of leaving the field at
// zero.
INSTANTIATE_TEST_SUITE_P(
    Collect, EpisodeCollectErrorTest,
    ::testing::Values(
        CollectErrorCase{"no_players", "[]", "episode: video set not found"},
        CollectErrorCase{"empty_playlist", R"([{"playlist":[]}])", "episode: video set not found"},
        CollectErrorCase{
            "no_clip_with_videos",
            R"([{"playlist":[{"itemType":"clip","videoSet":[]},{"itemType":"movie"}]}])",
            "episode: video set not found"},
        CollectErrorCase{"clip_only_in_second_player",
                         R"([{"playlist":[]},{"playlist":[{"itemType":"clip","videoSet":[{}]}]}])",
                         "episode: video set not found"},
        CollectErrorCase{"scan_error", "[}", "playersdata has syntax error"},
        CollectErrorCase{"mismatched_bracket", "[{]", "playersdata has syntax error"},
        CollectErrorCase{"not_json", "[{'a': 1}]", ""},
        CollectErrorCase{
            "bad_number",
            R"([{"playlist":[{"itemType":"clip","number":"twelve","videoSet":[{}]}]}])", ""}),
    ::testing::PrintToStringParamName());

TEST_F(EpisodeTest, StatusErrorNamesThePageAddress) {
  // The body is a well-formed page without videos, so the status has to be checked before the
  // body; otherwise the error would be about the missing video set.
  const std::string url = serve(testing::PlayerPageHtml(page("", "T", {})), 503);
  Episode episode(context, url);
  Result<void> result = episode.collectData();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "playersData: got status code 503 from " + url);
}

TEST_F(EpisodeTest, AddressOffTheSiteIsRefused) {
  const std::string url = "https://www.brelvantis.com/shows/x/videos/official/y";
  Episode episode(context, url);
  Result<void> result = episode.collectData();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Url not supported: " + url);
  // No request arrived, so the address was refused before anything was fetched. The only site this
  // context accepts pages from is the replica's origin.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(EpisodeTest, FailedCollectionLeavesTheEpisodeAsItWas) {
  auto state = std::make_shared<ChangingPage>();
  const std::string html =
      testing::PlayerPageHtml(page("Season 4", "S - T", {StandardVideo("sub", "1", "?t")}));
  state->Set(html);
  Episode episode(context, serveChanging(state));
  ASSERT_TRUE(episode.collectData());
  // The html stays the same and only the status changes, so the collection stops at the fetch,
  // before any field is cleared. A collection that gets as far as the player data gives no such
  // promise: see NoLanguageModeAfterACollectionWithoutClips.
  state->Set(html, 500);
  ASSERT_FALSE(episode.collectData());
  EXPECT_EQ(episode.SeasonNumber(), 4);
  EXPECT_EQ(episode.Title(), "T");
  EXPECT_THAT(episode.Languages(), ElementsAre("sub"));
  EXPECT_THAT(episode.BitRates("sub"), ElementsAre(750, 1500, 2000, 2500));
}

// ---- Choosing the stream -------------------------------------------------------------------

struct FixBitrateCase {
  const char* name;
  int32_t bitrate;
  const char* lang;  // "full": 750..4000; "sd_hd": 750..2500; anything else offers nothing
  int32_t want;
  friend void PrintTo(const FixBitrateCase& c, std::ostream* os) { *os << c.name; }
};

class FixBitrateTest : public EpisodeTest, public ::testing::WithParamInterface<FixBitrateCase> {};

TEST_P(FixBitrateTest, Cases) {
  const FixBitrateCase& c = GetParam();
  // Two modes with different lists on one episode show that FixBitrate looks only at the list of
  // the mode it is given: zero gives 4000 for "full" but 2500 for "sd_hd".
  Episode episode =
      collected(page("", "T",
                     {video("full", "1", "?t", "http://c/sd", "http://c/hd", "http://c/fhd"),
                      video("sd_hd", "2", "?t", "http://c/sd", "http://c/hd", "")}));
  EXPECT_EQ(episode.FixBitrate(c.bitrate, c.lang), c.want);
}

// Zero asks for the highest bitrate. Other requests give the closest one offered: 3000 is 500 from
// 2500 and 1000 from 4000, so 2500; 1750 is 250 from both 1500 and 2000, so the lower. INT32_MIN
// guards the arithmetic, since its distance to 750 is 2147484398, more than int32_t holds. Without
// a list for the mode, the request comes back unchanged.
INSTANTIATE_TEST_SUITE_P(FixBitrate, FixBitrateTest,
                         ::testing::Values(FixBitrateCase{"zero_is_highest", 0, "full", 4000},
                                           FixBitrateCase{"offered_kept", 2000, "full", 2000},
                                           FixBitrateCase{"nearest_below", 3000, "full", 2500},
                                           FixBitrateCase{"below_all", 100, "full", 750},
                                           FixBitrateCase{"above_all", 99999, "full", 4000},
                                           FixBitrateCase{"tie_takes_lower", 1750, "sd_hd", 1500},
                                           FixBitrateCase{"zero_is_highest_of_mode", 0, "sd_hd",
                                                          2500},
                                           FixBitrateCase{"negative", -5, "full", 750},
                                           FixBitrateCase{"smallest_int", INT32_MIN, "full", 750},
                                           FixBitrateCase{"largest_int", INT32_MAX, "full", 4000},
                                           FixBitrateCase{"no_list_zero", 0, "raw", 0},
                                           FixBitrateCase{"no_list_kept", 1234, "raw", 1234}),
                         ::testing::PrintToStringParamName());

TEST_F(EpisodeTest, SingleLanguageModeServesAnyRequestedMode) {
  Episode episode = collected(page("", "T", {StandardVideo("dub", "555", "?t")}));
  Result<std::string> id = episode.getBrelvantisId("sub");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, "555");
  EXPECT_EQ(episode.FixBitrate(0, "sub"), 0);  // but the bitrates are per mode
  // The id comes from the only mode there is, "dub", but FixBitrate finds no list for "sub" and
  // keeps the zero. That is why the expected file name ends in "0K".
  Result<std::string> url = episode.GetStreamUrl(0, "sub");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "http://cdn.test:8080/038C48/SV/480/555/555-480-0K.mp4.m3u8?t");
}

TEST_F(EpisodeTest, LanguageModeMustExistWhenThereAreSeveral) {
  Episode episode =
      collected(page("", "T", {StandardVideo("sub", "1", "?t"), StandardVideo("dub", "2", "?t")}));
  for (auto [lang, want] : {std::pair{"sub", "1"}, std::pair{"dub", "2"}}) {
    Result<std::string> id = episode.getBrelvantisId(lang);
    ASSERT_TRUE(id) << lang;
    EXPECT_EQ(*id, want);
  }
  // With two modes there is no fallback, and the comparison is exact: "Sub" doesn't match "sub",
  // and an empty text is not a request for a default.
  for (const char* lang : {"raw", "Sub", ""}) {
    Result<std::string> url = episode.GetStreamUrl(750, lang);
    ASSERT_FALSE(url) << lang;
    EXPECT_EQ(url.error().message(), "episode: lang not found");
  }
}

TEST_F(EpisodeTest, StreamUrlFromIdBitrateAndToken) {
  // Both videos carry the same token because only the last one is kept; with different tokens the
  // "sub" address would end in the one from "dub".
  Episode episode = collected(page("", "T",
                                   {StandardVideo("sub", "12345", "?hdnts=exp=1~hmac=ab"),
                                    StandardVideo("dub", "678", "?hdnts=exp=1~hmac=ab")}));
  Result<std::string> url = episode.GetStreamUrl(2000, "sub");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(
      *url,
      "http://cdn.test:8080/038C48/SV/480/12345/12345-480-2000K.mp4.m3u8?hdnts=exp=1~hmac=ab");
  // The bitrate goes through FixBitrate; the path's "480" parts stay whatever it is.
  url = episode.GetStreamUrl(3000, "dub");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            "http://cdn.test:8080/038C48/SV/480/678/678-480-2500K.mp4.m3u8?hdnts=exp=1~hmac=ab");
}

TEST_F(EpisodeTest, TokenIsAppendedExactlyAsStored) {
  // This token starts with "&" and contains a blank and a "#". No "?" is put in front of it and
  // nothing is escaped.
  Episode episode = collected(page("", "T", {StandardVideo("sub", "7", "&a b?c#d")}));
  Result<std::string> url = episode.GetStreamUrl(750, "sub");
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "http://cdn.test:8080/038C48/SV/480/7/7-480-750K.mp4.m3u8&a b?c#d");
}

// The playlist address is the base plus the page's authorisation text, whatever that starts
// with; an error text shows the base alone.
TEST_F(EpisodeTest, StreamErrorsNeverShowTheToken) {
  int closedPort = 0;
  {
    // This replica exists only to obtain a free port. It is destroyed at the end of the block, so
    // connecting to that port fails and GetStream has to return an error that mentions the
    // address.
    testing::ReplicaServer gone;
    closedPort = gone.Port();
  }
  const std::string cdnHost = "127.0.0.1:" + std::to_string(closedPort);
  // Uses the same client and site origin as the fixture's context, so the page is still served.
  // Only the CDN host points at the closed port.
  Context nearby{web, server.Origin(), cdnHost};
  for (const std::string token :
       {"?hdnts=secret", ";hdnts=secret", "&hdnts=secret?x=secret", "hdnts=secret#secret"}) {
    Episode episode(nearby, serve(page("", "T", {StandardVideo("sub", "7", token)})));
    Result<std::shared_ptr<engine::M3u8>> stream = episode.GetStream(750, "sub");
    ASSERT_FALSE(stream) << token;
    EXPECT_THAT(stream.error().message(), ::testing::Not(::testing::HasSubstr("secret"))) << token;
    EXPECT_THAT(stream.error().message(),
                ::testing::HasSubstr("http://" + cdnHost + "/038C48/SV/480/7/7-480-750K.mp4.m3u8"))
        << token;
  }
}

TEST_F(EpisodeTest, EmptyTokenFailsOnlyAfterTheIdWasFound) {
  // The last video's empty token replaces "?old". For "raw", both the mode and the token are
  // missing, and the error about the mode shows which is looked up first.
  Episode episode =
      collected(page("", "T", {StandardVideo("sub", "1", "?old"), StandardVideo("dub", "2", "")}));
  Result<std::string> url = episode.GetStreamUrl(750, "raw");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "episode: lang not found");
  url = episode.GetStreamUrl(750, "sub");  // the last video's empty token serves every mode
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().message(), "Couldn't find auth token");
}

TEST_F(EpisodeTest, StreamUrlCollectsAnEpisodeThatNeverWas) {
  const std::string url = serve(page("", "T", {StandardVideo("sub", "42", "?t")}));
  Episode episode(context, url);
  Result<std::string> stream = episode.GetStreamUrl(0, "sub");
  ASSERT_TRUE(stream) << stream.error().message();
  // The first call collects before it chooses, so zero already means the highest bitrate of the
  // page, 2500, and not the zero that an episode without lists would give.
  EXPECT_EQ(*stream, "http://cdn.test:8080/038C48/SV/480/42/42-480-2500K.mp4.m3u8?t");
  EXPECT_EQ(episode.Title(), "T");
  // Once collected, the page is not fetched again.
  ASSERT_TRUE(episode.GetStreamUrl(750, "sub"));
  // One request for two calls: what the first call collected is reused.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(EpisodeTest, StreamUrlPassesOnTheCollectionError) {
  Episode episode(context, serve(testing::PlayerPageHtmlFromJson("[]"), 404));
  Result<std::string> stream = episode.GetStreamUrl(0, "sub");
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message(), "playersData: got status code 404 from " + episode.Url());
}

// A collection that got as far as the player data but found no clip leaves an empty id map:
// the episode counts as collected and has no language mode.
TEST_F(EpisodeTest, NoLanguageModeAfterACollectionWithoutClips) {
  Episode episode(context, serve(testing::PlayerPageHtmlFromJson(R"([{"playlist":[]}])")));
  ASSERT_FALSE(episode.collectData());
  // Forgets the request made by collectData, so the check at the end sees only what GetStreamUrl
  // does. It must not try the page again, although the collection returned an error.
  server.ClearRequests();
  Result<std::string> stream = episode.GetStreamUrl(0, "sub");
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message(), "episode: lang not found");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(EpisodeTest, HandlersWorkOnRecordsWithoutAPage) {
  playlistItemClip clip;
  clip.title = "Show - Direct";
  clip.number = 3.5f;
  // The values are in another order than in the video helper above: id and token come first, and
  // the language mode is fifth.
  clip.videoSet.push_back(videoItem{"77", "?t", "", "http://h", "sub", ""});
  playlistItemContainer season;
  season.title = "Season 9";
  season.items.push_back(playlistItem{clip});
  Episode episode(context, "http://unused.test/");
  // Calls the handler that collectData uses for playlist items. The clip inside is applied first,
  // then the container's title gives season 9.
  ASSERT_TRUE(episode.handlePlaylistItem(playlistItem{season}));
  EXPECT_EQ(episode.SeasonNumber(), 9);
  EXPECT_EQ(episode.Title(), "Direct");
  EXPECT_EQ(episode.EpisodeNumber(), 3.5f);
  // No collectData was called, yet the id is there, because the handler itself fills the id map.
  // "dub" gets the id of "sub", the only mode.
  Result<std::string> id = episode.getBrelvantisId("dub");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "77");

  playlistItemClip empty;
  // A clip without videos returns NotFound, the sign for the caller to go on with the next item.
  Result<void> skipped = episode.handlePlaylistItemClip(empty);
  ASSERT_FALSE(skipped);
  EXPECT_TRUE(skipped.error().Is(NotFound()));
  playlistItemContainer hollow;
  // This title can't be parsed as a season. Getting NotFound below, and not a parse error, proves
  // that the title of a container without clips is never read.
  hollow.title = "not a season";
  hollow.items.push_back(playlistItem{empty});
  skipped = episode.handlePlaylistItem(playlistItem{hollow});
  ASSERT_FALSE(skipped);
  EXPECT_TRUE(skipped.error().Is(NotFound()));
  EXPECT_TRUE(server.Requests().empty());
}

// ---- Opening the stream --------------------------------------------------------------------

// The CDN is the replica too, reached by its host and port.
class EpisodeStreamTest : public EpisodeTest {
 protected:
  // Replaces the host that the base fixture set. It runs after the base members exist, so the
  // replica's port is known, and before a test creates an episode from context.
  EpisodeStreamTest() { context.cdnHost = server.HostPort(); }

  void servePlaylist(const std::string& path, const std::string& body) {
    // The handler is registered by path alone, without the token; the query arrives separately in
    // the request that the replica records.
    server.On("GET", path, [body](const testing::SeenRequest&, httplib::Response& res) {
      res.set_content(body, "application/vnd.apple.mpegurl");
    });
  }
};

TEST_F(EpisodeStreamTest, OpensThePlaylistThroughThePlainClient) {
  // A login cookie in the site client must not reach the CDN.
  server.On("GET", "/login-cookie", [](const testing::SeenRequest&, httplib::Response& res) {
    res.set_header("Set-Cookie", "session=abc; Path=/");
    res.set_content("ok", "text/plain");
  });
  // The site client keeps cookies, and this one is valid for every path on the host. The CDN here
  // is the same host, so the cookie would go along if GetStream fetched the playlist with web.
  ASSERT_TRUE(web.Get(server.Origin() + "/login-cookie"));
  const std::string dir = "/038C48/SV/480/42/";
  // The name says 2500 because the request for 3000 below is moved to the closest bitrate offered.
  // Without that step the path would have no handler.
  servePlaylist(dir + "42-480-2500K.mp4.m3u8",
                "#EXTM3U\n#EXTINF:10.0,\nseg0.ts\n#EXTINF:4.5,\nhttp://other.test/seg1.ts\n"
                "#EXT-X-ENDLIST\n");
  Episode episode = collected(page("", "T", {StandardVideo("sub", "42", "?t=abc")}));

  Result<std::shared_ptr<engine::M3u8>> stream = episode.GetStream(3000, "sub");
  ASSERT_TRUE(stream) << stream.error().message();
  ASSERT_EQ((*stream)->frags.size(), 2u);
  // A relative segment is resolved against the playlist's directory, and the playlist's token
  // isn't carried over. The second segment is already absolute and stays as it is.
  EXPECT_EQ((*stream)->frags[0]->url, server.Origin() + dir + "seg0.ts");
  EXPECT_EQ((*stream)->frags[1]->url, "http://other.test/seg1.ts");

  std::vector<testing::SeenRequest> seen = server.Requests();
  ASSERT_FALSE(seen.empty());
  // The playlist is the last request of all, so opening a stream lists the segments without
  // downloading them.
  const testing::SeenRequest& playlist = seen.back();
  EXPECT_EQ(playlist.path, dir + "42-480-2500K.mp4.m3u8");
  EXPECT_EQ(playlist.query, "t=abc");
  EXPECT_EQ(playlist.cookie, "");
}

TEST_F(EpisodeStreamTest, AddressErrorsComeFirst) {
  Episode episode =
      collected(page("", "T", {StandardVideo("sub", "1", "?t"), StandardVideo("dub", "2", "?t")}));
  // Drops the page request made while collecting, so that the empty list below shows that nothing
  // was asked of the CDN for an unknown mode.
  server.ClearRequests();
  Result<std::shared_ptr<engine::M3u8>> stream = episode.GetStream(0, "raw");
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message(), "episode: lang not found");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(EpisodeStreamTest, PlaylistErrorComesBackUnchanged) {
  // The reply has status 200 and the playlist content type, so only its text can give it away. The
  // error is compared as a whole: GetStream adds no address or prefix of its own.
  servePlaylist("/038C48/SV/480/9/9-480-750K.mp4.m3u8", "<html>not a playlist</html>");
  Episode episode = collected(page("", "T", {StandardVideo("sub", "9", "?t")}));
  Result<std::shared_ptr<engine::M3u8>> stream = episode.GetStream(750, "sub");
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().message(), "Not m3u8 playlist");
}

}  // namespace
}  // namespace brelvantis::service
