// SPDX-License-Identifier: MIT
// Joined parts are deleted on the reaper's threads: Finish must not return before the last one
// handed over is gone, since the record is deleted right after and parts left without one would
// be judged by their size alone.

#include "engine/part_reaper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "engine/work_dir.h"
#include "support/files.h"

namespace brelvantis::engine {
namespace {

namespace fs = std::filesystem;

TEST(PartReaper, EveryPartHandedOverIsGoneOnceFinishReturns) {
  brelvantis::testing::TempDir root{"part-reaper-test"};
  const std::string path = (root.Path() / "work").string();
  Result<WorkDir> dir = WorkDir::Open(path);
  ASSERT_TRUE(dir) << dir.error().message();
  // More than the reaper queues, so Remove has to wait for room too.
  constexpr int kParts = 3000;
  for (int i = 0; i < kParts; ++i)
    brelvantis::testing::WriteFile(dir->PathOf("p" + std::to_string(i)), "x");
  brelvantis::testing::WriteFile(dir->PathOf("kept"), "x");
  brelvantis::testing::WriteFile(dir->PathOf("huge"), "x");

  PartReaper reaper(*dir);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its threads asleep, waiting
  // A few parts, too few to wake a thread, then one larger than all the reaper holds back:
  // taken all the same, not waited on for ever.
  for (int i = 0; i < 3; ++i) reaper.Remove("p" + std::to_string(i), 1);
  reaper.Remove("huge", int64_t{1} << 40);
  for (int i = 3; i < kParts; ++i) reaper.Remove("p" + std::to_string(i), 1);
  reaper.Finish();
  EXPECT_EQ(std::distance(fs::directory_iterator(path), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(dir->PathOf("kept")));

  // Once finished, a part is deleted at once.
  reaper.Remove("kept", 1);
  EXPECT_FALSE(fs::exists(dir->PathOf("kept")));
}

// A join that finds the disk full waits until the parts held back are deleted: Drain takes
// them even when they are too few to wake a thread, and the reaper goes on taking parts after.
TEST(PartReaper, DrainDeletesEverythingHeldAndGoesOn) {
  brelvantis::testing::TempDir root{"part-reaper-test"};
  const std::string path = (root.Path() / "work").string();
  Result<WorkDir> dir = WorkDir::Open(path);
  ASSERT_TRUE(dir) << dir.error().message();
  for (int i = 0; i < 6; ++i)
    brelvantis::testing::WriteFile(dir->PathOf("p" + std::to_string(i)), "x");

  PartReaper reaper(*dir);
  for (int i = 0; i < 3; ++i) reaper.Remove("p" + std::to_string(i), 1);
  reaper.Drain();
  EXPECT_EQ(std::distance(fs::directory_iterator(path), fs::directory_iterator()), 3);
  reaper.Drain();  // nothing held: returns at once

  for (int i = 3; i < 6; ++i) reaper.Remove("p" + std::to_string(i), 1);
  reaper.Finish();
  EXPECT_EQ(std::distance(fs::directory_iterator(path), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace brelvantis::engine
