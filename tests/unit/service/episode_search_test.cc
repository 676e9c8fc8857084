// SPDX-License-Identifier: MIT
#include "service/episode_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/brelvantis_client.h"
#include "service/series.h"
#include "service_env.h"
#include "support/player_page.h"
#include "support/service_replica.h"

namespace brelvantis::service {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::EpisodeUrl;
using ::testing::HasSubstr;
using testing::ListingReply;
using testing::SeenRequest;
using testing::ServiceEpisode;
using testing::ServiceScenario;
using testing::ServiceShow;

// Handlers and request counts both use this path, so a replaced listing and the count of its calls
// concern the same address.
constexpr const char* kListingPath = "/shows/viewAllFiltered";

// An episode page with one clip "Show - <title>" numbered number, in a "Season 1" container.
std::string episodePage(const std::string& title, const std::string& number) {
  // The video id is "1" put before the number, so episode 12 gets "112" and pages with different
  // numbers have different ids.
  return testing::PlayerPageHtml(
      testing::PageEpisode{.show = "Show",
                           .showSlug = "show",
                           .seasonTitle = "Season 1",
                           .clipTitle = "Show - " + title,
                           .number = number,
                           .description = "About " + title,
                           .videos = {testing::StandardVideo("sub", "1" + number, "?t=1")}});
}

// The title is made from the number and not from the slug, so a test can tell from "Episode 3"
// which page was filled.
ServiceEpisode episode(const std::string& slug, int number) {
  return ServiceEpisode{
      .slug = slug,
      .page = episodePage("Episode " + std::to_string(number), std::to_string(number))};
}

// Slugs run from e1 and numbers from 1, so the entry at index i has slug e(i+1) and title "Episode
// i+1". The tests derive their expected addresses and titles from this.
ServiceShow showWithEpisodes(const std::string& slug, int32_t id, int count) {
  ServiceShow show{.slug = slug, .id = id, .title = "Title of " + slug};
  for (int i = 1; i <= count; ++i) {
    show.episodes.push_back(episode(std::string("e").append(std::to_string(i)), i));
  }
  return show;
}

// Reduces a list to its titles in list order, which is enough to check both content and order in
// one comparison.
std::vector<std::string> titles(const EpisodeList& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e->Title());
  return out;
}

int listingRequests(const testing::ReplicaServer& server) {
  return server.Count("GET", kListingPath);
}

// Keeps the listing calls in the order the server recorded them and drops the page fetches between
// them, so query strings can be compared as a sequence.
std::vector<SeenRequest> listingRequestsSeen(const testing::ReplicaServer& server) {
  std::vector<SeenRequest> out;
  for (const SeenRequest& r : server.Requests()) {
    if (r.path == kListingPath) out.push_back(r);
  }
  return out;
}

// ---- Which tags of the fragment count as episode links --------------------------------------

struct LinkCase {
  const char* name;
  const char* html;
  std::vector<std::string> want;
  // Also supplies the test's name through PrintToStringParamName, so a name must be unique in its
  // table and made of letters, digits and underscores.
  friend void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }
};

class ScanEpisodeLinksTest : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ScanEpisodeLinksTest, Cases) {
  const LinkCase& c = GetParam();
  std::vector<std::string> got;
  // The scanner hands over one address per call. They are collected in call order, so the
  // comparison below also covers order and duplicates.
  ScanEpisodeLinks(c.html, [&](std::string url) { got.push_back(std::move(url)); });
  EXPECT_EQ(got, c.want);
}

// The cases pin these rules: tag and attribute names ignore case, but the class value must contain
// "watchLinks" in that case, even inside a longer word. One matching class marks the tag whatever
// other class attributes follow, while the last href wins. Self-closing tags, comments and the
// contents of script, style, textarea and title give no links. Values have references decoded and
// line breaks turned into line feeds, but keep their spaces, and a marked link without href gives
// an empty address.
INSTANTIATE_TEST_SUITE_P(
    ScanEpisodeLinks, ScanEpisodeLinksTest,
    ::testing::Values(
        LinkCase{"empty", "", {}},
        LinkCase{
            "marked_link", R"(<a class="watchLinks" href="http://h/e1">1</a>)", {"http://h/e1"}},
        LinkCase{"links_in_order",
                 R"(<div><a class="watchLinks" href="b"></a><p><a class="watchLinks" href="a">)",
                 {"b", "a"}},
        LinkCase{"duplicates_kept",
                 R"(<a class="watchLinks" href="x"><a class="watchLinks" href="x">)",
                 {"x", "x"}},
        LinkCase{"self_closing", R"(<a class="watchLinks" href="x"/>)", {}},
        LinkCase{"self_closing_unquoted_value", R"(<a class=watchLinks href=x />)", {}},
        LinkCase{"names_in_capitals", R"(<A CLASS="watchLinks" HREF="x">)", {"x"}},
        LinkCase{"class_value_capital_w", R"(<a class="WatchLinks" href="x">)", {}},
        LinkCase{"class_inside_longer_word", R"(<a class="mywatchLinksBig" href="x">)", {"x"}},
        LinkCase{"one_of_several_classes", R"(<a class="btn watchLinks col-3" href="x">)", {"x"}},
        LinkCase{"later_href_wins", R"(<a href="A" class="watchLinks" href="B">)", {"B"}},
        LinkCase{"href_before_class", R"(<a href="A" class="watchLinks">)", {"A"}},
        LinkCase{
            "later_class_keeps_mark", R"(<a class="watchLinks" class="other" href="x">)", {"x"}},
        LinkCase{
            "mark_from_second_class", R"(<a class="other" class="watchLinks" href="x">)", {"x"}},
        LinkCase{"no_href", R"(<a class="watchLinks">)", {""}},
        LinkCase{"unmarked_link", R"(<a href="x">)", {}},
        LinkCase{"other_tag", R"(<div class="watchLinks" href="x">)", {}},
        LinkCase{"tag_starting_with_a", R"(<abbr class="watchLinks" href="x">)", {}},
        LinkCase{"end_tag", R"(</a class="watchLinks" href="x">)", {}},
        LinkCase{"comment", R"(<!-- <a class="watchLinks" href="x"> -->)", {}},
        LinkCase{"inside_script", R"(<script><a class="watchLinks" href="x"></script>)", {}},
        LinkCase{"inside_style", R"(<style><a class="watchLinks" href="x"></style>)", {}},
        LinkCase{"inside_textarea", R"(<textarea><a class="watchLinks" href="x"></textarea>)", {}},
        LinkCase{"inside_title", R"(<title><a class="watchLinks" href="x"></title>)", {}},
        LinkCase{"after_script",
                 R"(<script>var s = "<a class='watchLinks' href='no'>";</script>)"
                 R"(<a class="watchLinks" href="yes">)",
                 {"yes"}},
        LinkCase{"encoded_ampersand",
                 R"(<a class="watchLinks" href="http://h/e?a=1&amp;b=2">)",
                 {"http://h/e?a=1&b=2"}},
        LinkCase{"numeric_reference", R"(<a class="watchLinks" href="x&#47;y">)", {"x/y"}},
        LinkCase{"single_quoted", R"(<a class='watchLinks' href='x'>)", {"x"}},
        LinkCase{"unquoted", R"(<a class=watchLinks href=x>)", {"x"}},
        LinkCase{
            "line_breaks_normalised", "<a class=\"watchLinks\" href=\"a\r\nb\rc\">", {"a\nb\nc"}},
        LinkCase{
            "href_taken_as_written", R"(<a class="watchLinks" href=" ../e 1 ">)", {" ../e 1 "}}),
    ::testing::PrintToStringParamName());

// ---- The search against the replica ---------------------------------------------------------

TEST(SearchForEpisodes, FillsEveryLinkedEpisodeInLinkOrder) {
  ServiceEnv env;
  ServiceScenario scenario;
  scenario.shows = {showWithEpisodes("five", 5, 5)};
  testing::InstallService(env.server, scenario);

  // The arguments after the context are show id, limit and offset, while the query has them as
  // limit, offset, showid: 5, 10, 0 becomes limit=10&offset=0&showid=5.
  Result<EpisodeList> found = searchForEpisodes(env.context, 5, 10, 0);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_THAT(titles(*found),
              ElementsAre("Episode 1", "Episode 2", "Episode 3", "Episode 4", "Episode 5"));
  // Address, number and season are compared with the index, so an episode filled from another
  // link's page would be noticed even if the titles were in order.
  for (std::size_t i = 0; i < found->size(); ++i) {
    EXPECT_EQ((*found)[i]->Url(), EpisodeUrl(env.context.baseUrl, "five",
                                             std::string("e").append(std::to_string(i + 1))));
    EXPECT_EQ((*found)[i]->EpisodeNumber(), static_cast<float>(i + 1));
    EXPECT_EQ((*found)[i]->SeasonNumber(), 1);
  }
  auto listing = listingRequestsSeen(env.server);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].query, "section=episodes&limit=10&offset=0&showid=5");
}

TEST(SearchForEpisodes, NegativeNumbersGoIntoTheAddressAsWritten) {
  ServiceEnv env;
  testing::InstallService(env.server, ServiceScenario{});
  // The lowest 32-bit number is written as a subtraction because 2147483648 does not fit an int
  // literal. No show matches the id, yet the search succeeds, since a listing without links is no
  // error.
  ASSERT_TRUE(searchForEpisodes(env.context, -7, -1, -2147483647 - 1));
  auto listing = listingRequestsSeen(env.server);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].query, "section=episodes&limit=-1&offset=-2147483648&showid=-7");
}

TEST(SearchForEpisodes, EmptyFragmentIsAnEmptyList) {
  ServiceEnv env;
  // Stands in for the listing with a reply whose fragment is empty. The search must report success
  // with no episodes, not NotFound; turning emptiness into NotFound is left to GetEpisode.
  env.server.On("GET", kListingPath, [](const SeenRequest&, httplib::Response& res) {
    res.set_content(ListingReply(""), "application/json");
  });
  Result<EpisodeList> found = searchForEpisodes(env.context, 1, 5, 0);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found->empty());
}

// One listing reply and the kind of error it must lead to. The name doubles as the test name, as
// in LinkCase.
struct ListingReplyCase {
  const char* name;
  int status;
  const char* body;
  bool wantNotFound;  // else some other error
  friend void PrintTo(const ListingReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ListingReplyTest : public ::testing::TestWithParam<ListingReplyCase> {};

TEST_P(ListingReplyTest, FailsWithoutAList) {
  const ListingReplyCase& c = GetParam();
  ServiceEnv env;
  // c is captured by reference, which holds because the parameter lives longer than the test body
  // and the server in it.
  env.server.On("GET", kListingPath, [&](const SeenRequest&, httplib::Response& res) {
    res.status = c.status;
    res.set_content(c.body, "application/json");
  });
  Result<EpisodeList> found = searchForEpisodes(env.context, 1, 5, 0);
  ASSERT_FALSE(found);
  // Checks both directions: a reply marked false must fail with an error other than NotFound, so
  // the two kinds cannot be mixed up unnoticed.
  EXPECT_EQ(found.error().Is(NotFound()), c.wantNotFound) << found.error().message();
}

// A failing status is NotFound even when the body is a valid reply, and 500 is treated like 404.
// With status 200, a JSON null or a "main" that is missing, null or not a string is NotFound too.
// A reply that is an array or no JSON at all is a different error.
INSTANTIATE_TEST_SUITE_P(
    SearchForEpisodes, ListingReplyTest,
    ::testing::Values(ListingReplyCase{"status_404", 404, R"({"main":""})", true},
                      ListingReplyCase{"status_500", 500, R"({"main":""})", true},
                      ListingReplyCase{"null_reply", 200, "null", true},
                      ListingReplyCase{"main_missing", 200, R"({"other":"<a>"})", true},
                      ListingReplyCase{"main_not_text", 200, R"({"main":["<a>"]})", true},
                      ListingReplyCase{"main_null", 200, R"({"main":null})", true},
                      ListingReplyCase{"reply_is_array", 200, R"([{"main":""}])", false},
                      ListingReplyCase{"reply_is_html", 200, "<html></html>", false}),
    ::testing::PrintToStringParamName());

TEST(SearchForEpisodes, LinkWithoutHrefFailsTheSearch) {
  ServiceEnv env;
  ServiceScenario scenario;
  scenario.shows = {showWithEpisodes("s", 1, 2)};
  testing::InstallService(env.server, scenario);
  // Registered after InstallService so that this listing answers in place of the scenario's, while
  // the episode pages of the scenario are still served.
  env.server.On("GET", kListingPath, [&](const SeenRequest&, httplib::Response& res) {
    res.set_content(ListingReply("<a class=\"watchLinks\" href=\"" +
                                 EpisodeUrl(env.context.baseUrl, "s", "e1") +
                                 "\"></a><a class=\"watchLinks\"></a>"),
                    "application/json");
  });
  Result<EpisodeList> found = searchForEpisodes(env.context, 1, 5, 0);
  ASSERT_FALSE(found);
  // The first link is good, but the second has no href and is scanned as an empty address. That
  // address is refused, which fails the whole search, and the message ends right after the colon.
  EXPECT_EQ(found.error().message(), "Url not supported: ");
}

// An address outside the base address is refused as a whole-search error; the link is not skipped
// to return a shorter list.
TEST(SearchForEpisodes, LinkOffTheSiteFailsTheSearch) {
  ServiceEnv env;
  env.server.On("GET", kListingPath, [&](const SeenRequest&, httplib::Response& res) {
    res.set_content(ListingReply(R"(<a class="watchLinks" href="https://elsewhere/e1">)"),
                    "application/json");
  });
  Result<EpisodeList> found = searchForEpisodes(env.context, 1, 5, 0);
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().message(), ::testing::StartsWith("Url not supported: "));
  EXPECT_EQ(env.server.Requests().size(), 1u);  // the listing only
}

// Pages fail in the order given by their delays; the error that arrives first wins, whatever
// the order of the links.
struct FirstErrorCase {
  const char* name;
  std::vector<int> status;   // per page, in link order
  std::vector<int> delayMs;  // per page
  int wantStatus;
  friend void PrintTo(const FirstErrorCase& c, std::ostream* os) { *os << c.name; }
};

class FirstErrorTest : public ::testing::TestWithParam<FirstErrorCase> {};

TEST_P(FirstErrorTest, ErrorThatArrivesFirstWins) {
  const FirstErrorCase& c = GetParam();
  ServiceEnv env;
  // The number of pages comes from the status list, so status and delayMs need the same length:
  // both are indexed by page below.
  ServiceShow show = showWithEpisodes("s", 3, static_cast<int>(c.status.size()));
  for (std::size_t i = 0; i < c.status.size(); ++i) {
    show.episodes[i].status = c.status[i];
    show.episodes[i].delay = std::chrono::milliseconds(c.delayMs[i]);
  }
  ServiceScenario scenario;
  scenario.shows = {show};
  testing::InstallService(env.server, scenario);

  Result<EpisodeList> found = searchForEpisodes(env.context, 3, 100, 0);
  ASSERT_FALSE(found);
  // The status code in the message tells which page's error was kept, so the failing pages of a
  // case need different codes.
  EXPECT_THAT(found.error().message(),
              ::testing::StartsWith("playersData: got status code " + std::to_string(c.wantStatus) +
                                    " from "));
}

// In the first case page 2 fails with 500 after 600 ms and page 4 with 503 at once, so 503 is
// reported though its link comes later. The second case swaps the delays and expects 500. In the
// third, four good pages do not make up for a single 404.
INSTANTIATE_TEST_SUITE_P(
    SearchForEpisodes, FirstErrorTest,
    ::testing::Values(
        FirstErrorCase{"later_link_fails_first", {200, 500, 200, 503, 200}, {0, 600, 0, 0, 0}, 503},
        FirstErrorCase{
            "earlier_link_fails_first", {200, 500, 200, 503, 200}, {0, 0, 0, 600, 0}, 500},
        FirstErrorCase{
            "others_filled_still_fail", {200, 200, 404, 200, 200}, {0, 0, 0, 0, 0}, 404}),
    ::testing::PrintToStringParamName());

// After an early error, the pages still waiting are not fetched and the search comes back: it
// neither waits for every page nor leaves a worker stuck on a full queue.
TEST(SearchForEpisodes, EarlyErrorEndsTheSearch) {
  ServiceEnv env;
  ServiceShow show = showWithEpisodes("many", 4, 300);
  // The first page fails without delay while the other 299 take 20 ms each, so the error arrives
  // when most pages are still waiting.
  show.episodes[0].status = 500;
  for (std::size_t i = 1; i < show.episodes.size(); ++i) {
    show.episodes[i].delay = std::chrono::milliseconds(20);
  }
  ServiceScenario scenario;
  scenario.shows = {show};
  testing::InstallService(env.server, scenario);

  // The limit is above 300, so the listing offers all the pages. A worker left blocked would keep
  // this call from returning, and the test would hang here.
  Result<EpisodeList> found = searchForEpisodes(env.context, 4, 1000, 0);
  ASSERT_FALSE(found);
  EXPECT_THAT(found.error().message(), HasSubstr("got status code 500"));
}

// Pages are fetched side by side, but never more than the bound at once.
TEST(SearchForEpisodes, PagesInFlightAreBounded) {
  ServiceEnv env;
  constexpr int kEpisodes = 120;
  std::string links;
  for (int i = 0; i < kEpisodes; ++i) {
    links += "<a class=\"watchLinks\" href=\"" + env.context.baseUrl +
             "/shows/wide/videos/official/e" + std::to_string(i) + "\"></a>";
  }
  // links is captured by copy, so the handler has its own text and does not depend on the local
  // variable.
  env.server.On("GET", kListingPath, [links](const SeenRequest&, httplib::Response& res) {
    res.set_content(ListingReply(links), "application/json");
  });
  // The counters are shared because the page handler captures them by value and runs on server
  // threads; its copies of the pointers keep them alive as long as the handler exists.
  auto inFlight = std::make_shared<std::atomic<int>>(0);
  auto peak = std::make_shared<std::atomic<int>>(0);
  const std::string page = episodePage("Any", "1");
  env.server.OnPrefix("GET", "/shows/wide/videos/official/",
                      [=](const SeenRequest&, httplib::Response& res) {
                        // The increment returns the new value, so now includes this request
                        // itself.
                        int now = ++*inFlight;
                        int seen = peak->load();
                        // Raises peak to now unless it is already as high. A failed exchange loads
                        // the current peak into seen: with now 5 and seen 3, if another thread
                        // stores 4 first, seen becomes 4 and the loop tries again; if it stores 6,
                        // the loop ends.
                        while (now > seen && !peak->compare_exchange_weak(seen, now)) {
                        }
                        // Holds the request open long enough for others to overlap with it; with
                        // instant replies the peak could stay at 1 even when pages are fetched in
                        // parallel.
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                        // Counted down before the reply is sent. Otherwise the client could have
                        // the page and start its next fetch while this one still counted, and peak
                        // could go over the bound.
                        --*inFlight;
                        res.set_content(page, "text/html");
                      });

  Result<EpisodeList> found = searchForEpisodes(env.context, 6, 1000, 0);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->size(), static_cast<std::size_t>(kEpisodes));
  EXPECT_LE(peak->load(), static_cast<int>(kMaxPageFetches));
  // The upper bound alone would also hold for fetching one page after another, so this checks that
  // some fetches did overlap.
  EXPECT_GT(peak->load(), 1);
}

TEST(SearchForEpisodes, FiveHundredEpisodes) {
  ServiceEnv env;
  ServiceScenario scenario;
  scenario.shows = {showWithEpisodes("long-runner", 500, 500)};
  testing::InstallService(env.server, scenario);

  // The limit is the largest 32-bit number, the same one GetAllEpisodes sends, and must not upset
  // anything sized by it. With 500 links the order must still be that of the listing.
  Result<EpisodeList> found = searchForEpisodes(env.context, 500, 2147483647, 0);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 500u);
  for (std::size_t i = 0; i < found->size(); ++i) {
    EXPECT_EQ((*found)[i]->Title(), "Episode " + std::to_string(i + 1));
  }
}

TEST(SearchForEpisodes, PagesOfLoginOnlyShowsNeedTheSession) {
  ServiceEnv env;
  ServiceScenario scenario;
  ServiceShow show = showWithEpisodes("members", 8, 3);
  show.requiresLogin = true;
  scenario.shows = {show};
  scenario.accounts = {{"fan@example.com", "pw"}};
  testing::InstallService(env.server, scenario);

  EXPECT_FALSE(searchForEpisodes(env.context, 8, 10, 0));
  // The client is a temporary and gone after this line, yet the next search succeeds with the same
  // context. The session is therefore kept through the context, not in the client object.
  ASSERT_TRUE(Client(env.context).Login("fan@example.com", "pw"));
  Result<EpisodeList> found = searchForEpisodes(env.context, 8, 10, 0);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->size(), 3u);
}

// ---- One episode by place, slug or address --------------------------------------------------

TEST(ClientGetEpisode, AsksForAWindowOfOne) {
  ServiceEnv env;
  ServiceScenario scenario;
  scenario.shows = {showWithEpisodes("s", 12, 4)};
  testing::InstallService(env.server, scenario);
  Client client(env.context);

  // Episode places count from 1 and offsets from 0, so place 1 asks for offset 0 and place 3 for
  // offset 2.
  Result<std::shared_ptr<Episode>> first = client.GetEpisode(12, 1);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ((*first)->Title(), "Episode 1");
  Result<std::shared_ptr<Episode>> third = client.GetEpisode(12, 3);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ((*third)->Title(), "Episode 3");

  // Places outside the show are not refused beforehand: 0 asks for offset -1 and 5 for offset 4.
  // Both listings come back without links, which becomes NotFound.
  for (int ep : {0, 5}) {
    Result<std::shared_ptr<Episode>> none = client.GetEpisode(12, ep);
    ASSERT_FALSE(none) << ep;
    EXPECT_TRUE(none.error().Is(NotFound())) << ep;
  }
  // Taking 1 from the lowest 32-bit number wraps round to 2147483647, the offset in the last
  // expected query. In plain signed arithmetic this step would be undefined.
  Result<std::shared_ptr<Episode>> lowest = client.GetEpisode(12, -2147483647 - 1);
  ASSERT_FALSE(lowest);
  EXPECT_TRUE(lowest.error().Is(NotFound()));

  std::vector<std::string> queries;
  for (const SeenRequest& r : listingRequestsSeen(env.server)) queries.push_back(r.query);
  // One query per call, in call order, so the refused places are shown to have reached the listing
  // too.
  EXPECT_THAT(queries, ElementsAre("section=episodes&limit=1&offset=0&showid=12",
                                   "section=episodes&limit=1&offset=2&showid=12",
                                   "section=episodes&limit=1&offset=-1&showid=12",
                                   "section=episodes&limit=1&offset=4&showid=12",
                                   "section=episodes&limit=1&offset=2147483647&showid=12"));
}

TEST(ClientGetEpisode, FirstOfSeveralLinksWins) {
  ServiceEnv env;
  ServiceScenario scenario;
  scenario.shows = {showWithEpisodes("s", 1, 2)};
  testing::InstallService(env.server, scenario);
  // Replaces the listing with one that ignores the limit of 1 and returns two links, e2 before e1,
  // so the result shows that link order decides and not episode number.
  env.server.On("GET", kListingPath, [&](const SeenRequest&, httplib::Response& res) {
    res.set_content(
        ListingReply("<a class=watchLinks href=" + EpisodeUrl(env.context.baseUrl, "s", "e2") +
                     "><a class=watchLinks href=" + EpisodeUrl(env.context.baseUrl, "s", "e1") +
                     ">"),
        "application/json");
  });
  Result<std::shared_ptr<Episode>> got = Client(env.context).GetEpisode(1, 1);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)->Title(), "Episode 2");
  // Both pages were filled even though one is dropped.
  EXPECT_EQ(env.server.Count("GET", "/shows/s/videos/official/e1"), 1);
}

// The same empty fragment that gives searchForEpisodes a successful empty list is an error here,
// because there is no first episode to return.
TEST(ClientGetEpisode, EmptyFragmentIsNotFound) {
  ServiceEnv env;
  env.server.On("GET", kListingPath, [](const SeenRequest&, httplib::Response& res) {
    res.set_content(ListingReply(""), "application/json");
  });
  Result<std::shared_ptr<Episode>> got = Client(env.context).GetEpisode(1, 1);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(NotFound()));
}

TEST(ClientGetEpisode, FromShowAndEpisodeSlugs) {
  ServiceEnv env;
  ServiceScenario scenario;
  scenario.shows = {showWithEpisodes("my-show", 1, 2)};
  testing::InstallService(env.server, scenario);
  Client client(env.context);

  Result<std::shared_ptr<Episode>> got = client.GetEpisodeFromShowEpisodeSlug("my-show", "e2");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)->Title(), "Episode 2");
  EXPECT_EQ((*got)->Url(), EpisodeUrl(env.context.baseUrl, "my-show", "e2"));
  // Both slugs are known, so the page address is built from them directly and the listing is not
  // asked.
  EXPECT_EQ(listingRequests(env.server), 0);

  // Slugs go in unescaped: a "?" starts the query.
  Result<std::shared_ptr<Episode>> odd = client.GetEpisodeFromShowEpisodeSlug("a/b", "c?d=e");
  ASSERT_FALSE(odd);
  // The error names the page without its query string, which could carry a token.
  EXPECT_EQ(odd.error().message(), "playersData: got status code 404 from " + env.context.baseUrl +
                                       "/shows/a/b/videos/official/c");
  SeenRequest last = env.server.Requests().back();
  EXPECT_EQ(last.path, "/shows/a/b/videos/official/c");
  EXPECT_EQ(last.query, "d=e");
}

TEST(ClientGetEpisode, FromUrl) {
  ServiceEnv env;
  ServiceScenario scenario;
  scenario.shows = {showWithEpisodes("s", 1, 1)};
  testing::InstallService(env.server, scenario);
  Client client(env.context);

  const std::string url = EpisodeUrl(env.context.baseUrl, "s", "e1");
  Result<std::shared_ptr<Episode>> got = client.GetEpisodeFromUrl(url);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)->Title(), "Episode 1");
  EXPECT_EQ((*got)->Url(), url);

  // The changed address is still on the site, so it passes the address check, is fetched and fails
  // with the page's 404. The foreign address below fails in the check itself, with a different
  // message.
  Result<std::shared_ptr<Episode>> missing = client.GetEpisodeFromUrl(url + "-gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "playersData: got status code 404 from " + url + "-gone");

  Result<std::shared_ptr<Episode>> foreign = client.GetEpisodeFromUrl("https://elsewhere/x");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().message(), "Url not supported: https://elsewhere/x");
}

// ---- A series' episodes ---------------------------------------------------------------------

class SeriesEpisodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceScenario scenario;
    scenario.shows = {showWithEpisodes("trio", 30, 3)};
    testing::InstallService(env.server, scenario);
    Result<Series> got = Client(env.context).GetSeries("trio");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use series
    // without checking it for null.
    ASSERT_TRUE(got) << got.error().message();
    // The series exists only after a successful request, so it is held by pointer and filled here
    // instead of being built with the fixture.
    series = std::make_unique<Series>(std::move(*got));
    // Drops the requests made by GetSeries, so the counts and queries in the tests start from
    // zero.
    env.server.ClearRequests();
  }

  // Declared before series so that it is destroyed after it: the series came from a client on this
  // environment's context.
  ServiceEnv env;
  std::unique_ptr<Series> series;
};

TEST_F(SeriesEpisodesTest, GetAllEpisodesLoadsOnce) {
  Result<EpisodeList> all = series->GetAllEpisodes();
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_THAT(titles(*all), ElementsAre("Episode 1", "Episode 2", "Episode 3"));
  auto listing = listingRequestsSeen(env.server);
  ASSERT_EQ(listing.size(), 1u);
  // Loading everything is a single search from offset 0 with the largest 32-bit limit; no paging
  // follows.
  EXPECT_EQ(listing[0].query, "section=episodes&limit=2147483647&offset=0&showid=30");

  env.server.ClearRequests();
  Result<EpisodeList> again = series->GetAllEpisodes();
  ASSERT_TRUE(again);
  EXPECT_TRUE(env.server.Requests().empty());
  // The same episodes, shared with the series.
  ASSERT_EQ(again->size(), 3u);
  // Compares pointers, not contents: a second load would give equal titles but different objects.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*again)[i], (*all)[i]);
}

TEST_F(SeriesEpisodesTest, LoadedListAnswersWithoutRequests) {
  ASSERT_TRUE(series->GetAllEpisodes());
  // The second call is answered from the stored list and supplies the pointers that GetEpisode is
  // compared with below.
  Result<EpisodeList> all = series->GetAllEpisodes();
  env.server.ClearRequests();

  for (int ep = 1; ep <= 3; ++ep) {
    Result<std::shared_ptr<Episode>> got = series->GetEpisode(ep);
    ASSERT_TRUE(got) << ep;
    // Place ep is index ep - 1 of the stored list, and the very same object is returned, not a
    // freshly filled one.
    EXPECT_EQ(*got, (*all)[static_cast<std::size_t>(ep - 1)]);
  }
  // With the list loaded, places outside 1 to 3 are answered from its size. The same places before
  // loading would go to the listing, so the request count at the end is what tells the two paths
  // apart.
  for (int ep : {0, 4, -1, 2147483647}) {
    Result<std::shared_ptr<Episode>> got = series->GetEpisode(ep);
    ASSERT_FALSE(got) << ep;
    EXPECT_TRUE(got.error().Is(NotFound())) << ep;
  }
  EXPECT_TRUE(env.server.Requests().empty());
}

TEST_F(SeriesEpisodesTest, BeforeLoadingAsksTheListingAndStoresNothing) {
  Result<std::shared_ptr<Episode>> second = series->GetEpisode(2);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)->Title(), "Episode 2");
  // Place 9 is past the three episodes. Without a loaded list the series cannot know that, so it
  // sends offset 8 and gets NotFound from the empty answer.
  Result<std::shared_ptr<Episode>> none = series->GetEpisode(9);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(NotFound()));

  std::vector<std::string> queries;
  for (const SeenRequest& r : listingRequestsSeen(env.server)) queries.push_back(r.query);
  EXPECT_THAT(queries, ElementsAre("section=episodes&limit=1&offset=1&showid=30",
                                   "section=episodes&limit=1&offset=8&showid=30"));
  // Nothing was stored: the full list still needs its own search.
  env.server.ClearRequests();
  ASSERT_TRUE(series->GetAllEpisodes());
  EXPECT_EQ(listingRequests(env.server), 1);
}

TEST_F(SeriesEpisodesTest, FailedLoadIsRetried) {
  // The listing now fails with 503, which a search reports as NotFound, like the other failing
  // statuses.
  env.server.On("GET", kListingPath,
                [](const SeenRequest&, httplib::Response& res) { res.status = 503; });
  Result<EpisodeList> failed = series->GetAllEpisodes();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(NotFound()));
  Result<EpisodeList> failedAgain = series->GetAllEpisodes();
  ASSERT_FALSE(failedAgain);
  // Two calls and two listing requests: a failed load leaves the series unloaded, so a passing
  // outage does not stick.
  EXPECT_EQ(listingRequests(env.server), 2);
}

TEST_F(SeriesEpisodesTest, EmptyListCountsAsLoaded) {
  env.server.On("GET", kListingPath, [](const SeenRequest&, httplib::Response& res) {
    res.set_content(ListingReply(""), "application/json");
  });
  Result<EpisodeList> empty = series->GetAllEpisodes();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());
  // Being loaded is separate from having episodes. If an empty list were taken as not loaded, this
  // call and GetEpisode below would each ask the listing again, and the final count would be 3
  // instead of 1.
  ASSERT_TRUE(series->GetAllEpisodes());
  Result<std::shared_ptr<Episode>> first = series->GetEpisode(1);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(NotFound()));
  EXPECT_EQ(listingRequests(env.server), 1);
}

}  // namespace
}  // namespace brelvantis::service
