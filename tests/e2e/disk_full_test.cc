// SPDX-License-Identifier: MIT
// A join with its output and its parts on one small file system, run as the built program
// against the replica: deleting each part once it is in, the join needs no more free space than
// a part; on a disk without even that it fails, keeping what it joined.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/small_disk.h"
#include "support/cdn_replica.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVideo = "6101";
constexpr std::size_t kSegments = 40;
constexpr std::size_t kSegmentBytes = 256 * 1024;
// The record beside the parts, and what the file system keeps for itself.
constexpr int64_t kSlack = 64 * 1024;

// The demo site with one more show, whose one episode's video is kSegments segments of
// kSegmentBytes.
struct diskSite {
  diskSite() : site(scenario()) {
    const std::string dir = std::string(kDemoCdnDir) + kVideo + "/";
    cdn = std::make_unique<CdnReplica>(
        site.server, CdnReplica::Segments(std::vector<std::size_t>(kSegments, kSegmentBytes)), dir);
    const std::string playlist = cdn->DefaultPlaylist();
    site.server.On("GET", dir + kVideo + "-480-1500K.mp4.m3u8",
                   [playlist](const SeenRequest&, httplib::Response& res) {
                     res.set_content(playlist, "application/vnd.apple.mpegurl");
                   });
  }
  static DemoScenario scenario() {
    DemoScenario with = E2eScenario();
    DemoShow show;
    show.slug = "disk-show";
    show.id = 4646;
    show.title = "Disk Show";
    show.description = "One long episode.";
    show.episodes = {{"long", 1, "1", "Long", {DemoVideo{.language = "sub", .id = kVideo}}}};
    with.shows.push_back(show);
    return with;
  }

  DemoSite site;
  std::unique_ptr<CdnReplica> cdn;  // after site: goes first
};

struct FreeSpaceCase {
  const char* name;
  int64_t freeBytes;  // beyond what the parts take
  bool joins;         // whether the join gets through
  friend void PrintTo(const FreeSpaceCase& c, std::ostream* os) { *os << c.name; }
};

class JoinOnAFullDisk : public ::testing::TestWithParam<FreeSpaceCase> {};

TEST_P(JoinOnAFullDisk, NeedsNoMoreRoomThanAPart) {
  const FreeSpaceCase& c = GetParam();
  diskSite site;
  Sandbox box;
  fs::create_directory(box.root / "disk");
  fs::create_directory(box.root / "kept");
  const int64_t size = site.cdn->TotalSize() + kSlack + c.freeBytes;
  const std::string name = "s1e1 - Long [SD][sub].mp4.ts";

  const ProcessResult run =
      RunOnSmallDisk({"download", "-threads", "4", "disk-show", "1"}, site.site.Options(box),
                     box.root / "disk", size, box.root / "kept");

  const fs::path work = box.root / "kept" / "work";
  const fs::path parts = box.root / "kept" / "tmp" / ".brelvantis-ripper";
  if (c.joins) {
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(ReadFile(work / name) == site.cdn->Joined());
    EXPECT_EQ(Sandbox::Files(work), std::vector<std::string>{name});
    EXPECT_THAT(Sandbox::Files(parts), ::testing::IsEmpty());
    return;
  }
  // As it always has: the join so far and the parts not in it stay for a run with more room.
  EXPECT_EQ(run.status, 1) << run.err;
  const std::optional<std::string> fatal = FatalMessage(run.err);
  ASSERT_TRUE(fatal) << run.err;
  EXPECT_THAT(*fatal, ::testing::HasSubstr("No space left on device"));
  const std::vector<std::string> left = Sandbox::Files(work);
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  EXPECT_TRUE(left[0].ends_with(".partial")) << left[0];
  EXPECT_THAT(*fatal,
              ::testing::HasSubstr("stays in " + (box.root / "disk/work" / left[0]).string()));
  EXPECT_THAT(Sandbox::Files(parts), ::testing::Contains(name + ".part0"));
  EXPECT_EQ(site.cdn->TotalGets(), static_cast<int>(kSegments));
}

INSTANTIATE_TEST_SUITE_P(
    DiskFull, JoinOnAFullDisk,
    ::testing::Values(
        // Four parts' room: the parts joined but not yet deleted fill it a few parts in.
        FreeSpaceCase{"room_for_four_parts", 4 * kSegmentBytes, true},
        // Half a part: nothing can make room for the first.
        FreeSpaceCase{"room_for_half_a_part", kSegmentBytes / 2, false}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
