// SPDX-License-Identifier: MIT
#include "service/episode_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "http/client.h"

namespace brelvantis::service {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A clip's video in short form. The defaults stand for a video in SD alone, so {{"sub"}} prints as
// sub:[750 1500]; with hd added it prints as sub:[750 1500 2000 2500], and with hd alone as
// sub:[2000 2500].
struct VideoOffer {
  std::string lang;
  bool sd = true;
  bool hd = false;
};

class EpisodeListTest : public ::testing::Test {
 protected:
  // Must stay above context: members are built in the order they are declared, and context is
  // built from web.
  http::Client web;
  Context context{web, "http://site.test", "cdn.test"};

  // An episode filled from records, no page involved. No season puts the clip outside any
  // container.
  std::shared_ptr<Episode> episode(std::optional<int32_t> season, float number,
                                   const std::string& title, std::vector<VideoOffer> videos) {
    playlistItemClip clip;
    // The printed title is what follows the first " - ". "Show - C - D" prints as "C - D", so a
    // title may itself hold the separator.
    clip.title = "Show - " + title;
    clip.number = number;
    for (const VideoOffer& v : videos) {
      videoItem video;
      video.languageMode = v.lang;
      video.brelvantisId = "id-" + v.lang;
      video.authToken = "?t";
      // An address is set just for an offered quality. With both flags off the video still has its
      // language, which is how a test gets the empty list in map[sub:[]].
      if (v.sd) video.sdUrl = "http://c/sd";
      if (v.hd) video.hdUrl = "http://c/hd";
      clip.videoSet.push_back(video);
    }
    auto e = std::make_shared<Episode>(context, "http://site.test/" + title);
    if (clip.videoSet.empty()) return e;  // nothing to apply: an episode with no videos
    // The season number travels as text in the container's title, so 3 goes in as "Season 3" and
    // -1 as "Season -1", and the episode has to read it back from there.
    if (season) {
      playlistItemContainer container;
      container.title = "Season " + std::to_string(*season);
      container.items.push_back(playlistItem{clip});
      // EXPECT and not ASSERT, here and below: ASSERT returns without a value, which does not
      // compile in a function that returns one.
      EXPECT_TRUE(e->handlePlaylistItem(playlistItem{container}));
    } else {
      EXPECT_TRUE(e->handlePlaylistItemClip(clip));
    }
    return e;
  }
};

// The text cut into its first line and its season blocks, with the parts whose order is ours
// to choose (the blocks, the entries of a bitrate map) sorted, so texts compare by content.
struct Rendering {
  std::string firstLine;
  std::vector<std::vector<std::string>> blocks;  // each: "Season N:" and its episode lines
  // Compares member by member, so two equal renderings need their blocks in the same order. parse
  // sorts its blocks; a test that lists several wanted blocks sorts those too.
  bool operator==(const Rendering&) const = default;
  // GoogleTest finds this through the argument's type and uses it in failure messages, which would
  // otherwise show the raw bytes or nested containers.
  friend void PrintTo(const Rendering& r, std::ostream* os) {
    *os << r.firstLine;
    // A line with a single "|" marks where a block starts, so a failure message shows a wrongly
    // split block.
    for (const auto& block : r.blocks) {
      *os << "\n|";
      for (const std::string& line : block) *os << "\n" << line;
    }
  }
};

// "    Bitrates: map[b:[1 2] a:[3]]" with the entries sorted.
std::string sortedBitrates(const std::string& line) {
  const std::string prefix = "    Bitrates: map[";
  // Any line that is not a bitrate line comes back unchanged, so parse can pass each line through
  // here without looking at it first.
  if (!line.starts_with(prefix) || !line.ends_with("]")) return line;
  // The extra 1 drops the closing bracket of the map: "map[b:[1 2] a:[3]]" leaves "b:[1 2] a:[3]".
  std::string inner = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  std::vector<std::string> entries;
  std::string current;
  int depth = 0;
  for (char c : inner) {
    // A space ends an entry just outside the inner brackets. In "b:[1 2] a:[3]" the space between
    // 1 and 2 is at depth 1 and is kept; the one after "]" is at depth 0 and closes "b:[1 2]".
    if (c == ' ' && depth == 0) {
      entries.push_back(current);
      current.clear();
      continue;
    }
    depth += c == '[' ? 1 : c == ']' ? -1 : 0;
    current += c;
  }
  // The last entry has no space after it, so it is added here. For "map[]" nothing was collected
  // and the result is "map[]" again.
  if (!current.empty()) entries.push_back(current);
  std::sort(entries.begin(), entries.end());
  std::string out = prefix;
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? " " : "") + entries[i];
  return out + "]";
}

// The layout checks at the top record a failure and carry on, so a test still gets a rendering to
// compare and print.
Rendering parse(const std::string& text) {
  Rendering r;
  EXPECT_TRUE(text.ends_with("\n")) << "last line must end in a line feed";
  EXPECT_FALSE(text.ends_with("\n\n")) << "no empty line at the end";
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::istringstream in(text);
  std::getline(in, r.firstLine);
  std::string line;
  while (std::getline(in, line)) {
    // An empty line opens a block, and the lines after it belong to that block until the next
    // empty line.
    if (line.empty()) {
      r.blocks.emplace_back();
      continue;
    }
    // Without this check, back() would be called on an empty vector, which is undefined.
    if (r.blocks.empty()) {
      ADD_FAILURE() << "line outside a block: " << line;
      continue;
    }
    // Lines keep their order within the block, so a change in the order of episodes still shows up
    // as a difference.
    r.blocks.back().push_back(sortedBitrates(line));
  }
  std::sort(r.blocks.begin(), r.blocks.end());
  return r;
}

TEST_F(EpisodeListTest, EmptyListIsOnlyTheCounts) {
  EXPECT_EQ(String(EpisodeList{}), "0 Seasons, 0 Episodes\n");
}

// One season and one language leave no order open, so the text is compared as it stands, with its
// indentation and the plural "1 Seasons".
TEST_F(EpisodeListTest, OneEpisodeExactly) {
  EpisodeList list{episode(3, 3, "Pilot", {{"sub"}})};
  EXPECT_EQ(String(list),
            "1 Seasons, 1 Episodes\n"
            "\n"
            "Season 3:\n"
            "  Episode 3 - Pilot\n"
            "    Bitrates: map[sub:[750 1500]]\n"
            "    Language Modes: [sub]\n");
}

// The wanted map has dub before sub because parse sorts its entries, while the Language Modes line
// keeps the order of the videos.
TEST_F(EpisodeListTest, TwoLanguageModes) {
  EpisodeList list{episode(3, 3, "Pilot", {{"sub"}, {"dub"}})};
  Rendering want{
      "1 Seasons, 1 Episodes",
      {{"Season 3:", "  Episode 3 - Pilot", "    Bitrates: map[dub:[750 1500] sub:[750 1500]]",
        "    Language Modes: [sub dub]"}}};
  EXPECT_EQ(parse(String(list)), want);
}

// First and Third share season 1 though Second stands between them in the list; they must end up
// in one block, First before Third.
TEST_F(EpisodeListTest, SeasonsGroupedEpisodesKeepListOrder) {
  EpisodeList list{episode(1, 1, "First", {{"sub"}}),
                   episode(2, 1, "Second", {{"dub", false, true}}),
                   episode(1, 2, "Third", {{"sub", true, true}})};
  Rendering want{"2 Seasons, 3 Episodes",
                 {{"Season 1:", "  Episode 1 - First", "    Bitrates: map[sub:[750 1500]]",
                   "    Language Modes: [sub]", "  Episode 2 - Third",
                   "    Bitrates: map[sub:[750 1500 2000 2500]]", "    Language Modes: [sub]"},
                  {"Season 2:", "  Episode 1 - Second", "    Bitrates: map[dub:[2000 2500]]",
                   "    Language Modes: [dub]"}}};
  // Puts the wanted blocks in the order parse gives its own.
  std::sort(want.blocks.begin(), want.blocks.end());
  EXPECT_EQ(parse(String(list)), want);
}

// No videos means no clip was applied, so the season and number print as 0 and the title as
// nothing. The space after "Episode 0 -" is part of the text.
TEST_F(EpisodeListTest, EpisodeWithoutVideosPrintsEmptyMapAndList) {
  EpisodeList list{episode(std::nullopt, 0, "", {})};
  EXPECT_EQ(String(list),
            "1 Seasons, 1 Episodes\n\nSeason 0:\n  Episode 0 - \n    Bitrates: map[]\n"
            "    Language Modes: []\n");
}

TEST_F(EpisodeListTest, LanguageWithoutBitratesPrintsEmptyList) {
  EpisodeList list{episode(std::nullopt, 1, "T", {{"sub", false, false}})};
  EXPECT_THAT(String(list), ::testing::HasSubstr("    Bitrates: map[sub:[]]\n"
                                                 "    Language Modes: [sub]\n"));
}

// The second video has the same language and offers HD alone. Its bitrates replace the first
// video's in the map, while the language list keeps both.
TEST_F(EpisodeListTest, RepeatedLanguageModeListedTwice) {
  EpisodeList list{episode(1, 1, "T", {{"sub"}, {"sub", false, true}})};
  EXPECT_THAT(String(list), ::testing::HasSubstr("    Bitrates: map[sub:[2000 2500]]\n"
                                                 "    Language Modes: [sub sub]\n"));
}

// The same pointer is in the list twice; it is counted and printed per entry, with no merging of
// duplicates.
TEST_F(EpisodeListTest, SameEpisodeTwiceCountsTwice) {
  std::shared_ptr<Episode> e = episode(5, 7, "Twice", {{"sub"}});
  EpisodeList list{e, e};
  Rendering want{"1 Seasons, 2 Episodes",
                 {{"Season 5:", "  Episode 7 - Twice", "    Bitrates: map[sub:[750 1500]]",
                   "    Language Modes: [sub]", "  Episode 7 - Twice",
                   "    Bitrates: map[sub:[750 1500]]", "    Language Modes: [sub]"}}};
  EXPECT_EQ(parse(String(list)), want);
}

// The numbers cover a fraction and both exponent forms: 1.5 stays as it is, one million becomes
// 1e+06 and 0.00001 becomes 1e-05.
TEST_F(EpisodeListTest, NegativeSeasonAndEpisodeNumberForms) {
  EpisodeList list{episode(-1, 1.5f, "A", {{"sub"}}), episode(-1, 1e6f, "B", {{"sub"}}),
                   episode(-1, 0.00001f, "C - D", {{"sub"}})};
  std::string text = String(list);
  EXPECT_THAT(text, ::testing::HasSubstr("\nSeason -1:\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("  Episode 1.5 - A\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("  Episode 1e+06 - B\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("  Episode 1e-05 - C - D\n"));  // titles unchanged
}

// Sorting the blocks is our choice, not a promise; but any order must keep every block whole.
TEST_F(EpisodeListTest, ManySeasonsEachBlockWhole) {
  EpisodeList list;
  for (int32_t season : {9, -3, 100, 0, 2}) list.push_back(episode(season, 1, "E", {{"sub"}}));
  Rendering got = parse(String(list));
  EXPECT_EQ(got.firstLine, "5 Seasons, 5 Episodes");
  ASSERT_EQ(got.blocks.size(), 5u);
  // Four lines are the season line plus three for its single episode: title, bitrates and language
  // modes.
  for (const auto& block : got.blocks) EXPECT_EQ(block.size(), 4u);
}

}  // namespace
}  // namespace brelvantis::service
