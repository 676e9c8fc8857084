// SPDX-License-Identifier: MIT
#include "cli/episode_download.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/console.h"
#include "engine/m3u8.h"
#include "http/client.h"
#include "service/context.h"
#include "service/player_data.h"
#include "support/files.h"

namespace brelvantis::cli {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Season 2, episode 2 of a show, found and collected: offered in sub at 2000 and 2500 Kbps, so
// its built name is "s2e2 - Fog Bank [720p][sub]". Its servers are a closed port: a step that
// asks them anything fails at once.
class DownloadEpisodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    service::playlistItemClip clip;
    clip.title = "Demo Show - Fog Bank";
    clip.number = 2;
    service::videoItem video;
    video.brelvantisId = "1";
    video.hdUrl = "http://c/hd";
    video.languageMode = "sub";
    clip.videoSet.push_back(video);
    service::playlistItemContainer season;
    season.title = "Season 2";
    season.items.push_back(service::playlistItem{clip});
    ASSERT_TRUE(episode.handlePlaylistItem(service::playlistItem{season}));
  }

  DownloadRun run() const {
    return DownloadRun{options, console, dir.Path().string(),
                       engine::OutputNameLimit(dir.Path().string())};
  }

  std::expected<EpisodeOutcome, CommandFailure> download(ExistingOutput existing) {
    std::ostringstream notices;
    const auto choice = ChooseEpisode(episode, run(), notices);
    if (!choice) return std::unexpected(choice.error());
    return DownloadEpisode(episode, *choice, run(), existing);
  }

  TempDir dir{"cli-test"};
  http::Client web{http::ClientOptions{}};
  service::Context context{web, "http://127.0.0.1:1", "127.0.0.1:1"};
  service::Episode episode{context, "http://127.0.0.1:1/shows/demo-show/videos/official/fog-bank"};
  DownloadOptions options;
  std::ostringstream out;
  std::ostringstream err;
  const Console console{out, err, {}};
  const std::string file = engine::OutputFileName("s2e2 - Fog Bank [720p][sub]");
};

// A season download meets an episode whose output is in the output directory: one line says
// so, and the file and the service are left alone.
TEST_F(DownloadEpisodeTest, AnOutputThereIsSkippedWithOneLine) {
  WriteFile(dir.Path() / file, "a finished episode");
  const auto outcome = download(ExistingOutput::kSkip);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(*outcome, EpisodeOutcome::kSkipped);
  EXPECT_EQ(out.str(), "Skipping s2e2 - Fog Bank [720p][sub].mp4.ts: already downloaded\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(ReadFile(dir.Path() / file), "a finished episode");
}

// One episode asked for by name is fetched again whatever is there: here it gets as far as
// the stream, which the closed port refuses.
TEST_F(DownloadEpisodeTest, AnOutputThereIsNotSkippedUnlessAsked) {
  WriteFile(dir.Path() / file, "a finished episode");
  const auto outcome = download(ExistingOutput::kReplace);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().status, 1);
  EXPECT_TRUE(outcome.error().message.starts_with("get stream: ")) << outcome.error().message;
  EXPECT_EQ(out.str(), "");
}

// The output's name is settled with the language and the bitrate: the best bitrate, the
// built name; -out's value, cleaned; and a tag goes at the end of the built name.
TEST_F(DownloadEpisodeTest, ChoosesLanguageBitrateAndName) {
  std::ostringstream notices;
  const auto best = ChooseEpisode(episode, run(), notices);
  ASSERT_TRUE(best) << best.error().message;
  EXPECT_EQ(best->language, "sub");
  EXPECT_EQ(best->bitrate, 2500);
  EXPECT_EQ(best->name, "s2e2 - Fog Bank [720p][sub]");
  EXPECT_EQ(TaggedOutputName(episode, *best, run(), " (2)"), "s2e2 - Fog Bank [720p][sub] (2)");

  options.language = "dub";
  options.bitrate = 2000;
  options.out = "my/show";
  const auto given = ChooseEpisode(episode, run(), notices);
  ASSERT_TRUE(given) << given.error().message;
  EXPECT_EQ(given->language, "sub");
  EXPECT_EQ(given->bitrate, 2000);
  EXPECT_EQ(given->name, "myshow");
  EXPECT_EQ(notices.str(), "Language mode - dub - is unavailable; defaulting to sub\n");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace brelvantis::cli
