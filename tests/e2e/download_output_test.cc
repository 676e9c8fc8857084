// SPDX-License-Identifier: MIT
// What a whole download saves and shows: the file, the progress line and the output name, run
// as the built program against the replica.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/download_fixture.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

using ::testing::HasSubstr;

TEST(DownloadRun, FourThreadsSaveTheSegmentsInOrder) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  ASSERT_GE(stream.segments.size(), 4u);

  const ProcessResult run = site.Run(box, {"download", "-threads", "4", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ExpectDownloadedOutput(run.out, kFirstLight, stream.TotalSize());
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::ElementsAre(kFirstLight + ".mp4.ts"));
  EXPECT_TRUE(ReadFile(box.Work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  for (const std::string& path : stream.segmentPaths) {
    EXPECT_EQ(site.Heads(path), 1) << path;  // measured once
    EXPECT_EQ(site.Gets(path), 1) << path;   // fetched once
  }
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::IsEmpty());
}

// Text from the service never reaches the terminal as a command, and never a file name.
TEST(DownloadRun, ControlCharactersInATitleAreShownAsStandIns) {
  DemoSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", "odd-show", "control-title"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string shown =
      "Bell\xEF\xBF\xBD \xEF\xBF\xBD]0;pwned\xEF\xBF\xBDRed\xEF\xBF\xBD[31m Tab\tC1\xEF\xBF\xBD.";
  EXPECT_TRUE(run.out.starts_with("Downloading " + shown + " Season - 1 Episode 9\n")) << run.out;
  const std::string name = "s1e9 - Bell ]0;pwnedRed[31m TabC1. [SD][sub]";
  EXPECT_THAT(run.out, HasSubstr("Saving to: " + name + "\n"));
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::ElementsAre(name + ".mp4.ts"));
}

// A title too long for a file name is shortened, at a character boundary, so that the output
// and every part fit; the season, episode, quality and language stay.
TEST(DownloadRun, ALongTitleIsShortenedToFit) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const ProcessResult run = site.Run(box, {"download", "odd-show", "long-title"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> files = Sandbox::Files(box.Work());
  ASSERT_EQ(files.size(), 1u);
  const std::string& name = files[0];
  EXPECT_TRUE(name.starts_with("s1e10 - \xc3\xa9\xc3\xa9")) << name;
  EXPECT_TRUE(name.ends_with("\xc3\xa9 [SD][sub].mp4.ts")) << name;
  // As long as the parts allow (231 bytes and ".mp4.ts"), less what a whole "é" needs.
  EXPECT_GE(name.size(), 230u + 7u) << name;
  EXPECT_LE(name.size(), 231u + 7u) << name;
  EXPECT_TRUE(ReadFile(box.Work() / name) == stream.Joined());
}

}  // namespace
}  // namespace brelvantis::testing
