// SPDX-License-Identifier: MIT
// Where the download command keeps its parts, run as the built program against the replica:
// the working directory under TMPDIR, made only by a real download, before the stream is
// measured, and a private one when another user owns the shared one.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/demo_site.h"
#include "e2e/download_fixture.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

namespace fs = std::filesystem;

RunOptions withTmpdir(RunOptions options, const std::string& tmpdir) {
  for (auto& [name, value] : options.env) {
    if (name == "TMPDIR") value = tmpdir;
  }
  return options;
}

// Said before a HEAD per segment, and named without a doubled "/".
TEST(WorkDir, AMissingTmpdirFailsBeforeTheStreamIsMeasured) {
  DemoSite site;
  Sandbox box;
  const fs::path missing = box.root / "missing";
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);

  const ProcessResult run = RunBrelvantis({"download", "demo-show", "1"},
                                          withTmpdir(site.Options(box), missing.string() + "/"));

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err), "download: create working directory " + missing.string() +
                                       "/.brelvantis-ripper: No such file or directory")
      << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(site.Gets(stream.playlistPath), 1);
  for (const std::string& path : stream.segmentPaths) {
    EXPECT_EQ(site.Heads(path), 0) << path;
    EXPECT_EQ(site.Gets(path), 0) << path;
  }
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::IsEmpty());
}

// Nothing is fetched, so nothing is kept: a mock run needs no working directory.
TEST(WorkDir, AMockRunNeedsNone) {
  DemoSite site;
  Sandbox box;
  const fs::path missing = box.root / "missing";

  const ProcessResult mock = RunBrelvantis({"download", "-mock", "demo-show", "1"},
                                           withTmpdir(site.Options(box), missing.string()));
  EXPECT_EQ(mock.status, 0) << mock.err;
  const ProcessResult mockToo = site.Run(box, {"download", "-mock", "demo-show", "1"});
  EXPECT_EQ(mockToo.status, 0) << mockToo.err;
  EXPECT_FALSE(fs::exists(fs::symlink_status(box.PartDir())));
}

// One account made the shared directory first; every other one carries on in its own, which
// holds its parts between runs as the shared one would.
TEST(WorkDir, AnotherUsersDirectoryGivesAPrivateOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a directory away";
  constexpr uid_t kOtherUser = 65534;
  DemoSite site;
  Sandbox box;
  fs::create_directory(box.PartDir());
  fs::permissions(box.PartDir(), fs::perms::owner_all);
  ASSERT_EQ(::chown(box.PartDir().c_str(), kOtherUser, kOtherUser), 0);
  const fs::path own = box.Tmp() / (".brelvantis-ripper-" + std::to_string(::geteuid()));

  // A failed run leaves its finished parts in the private directory...
  const ProcessResult failed = site.Run(box, {"download", "odd-show", "broken-segment"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(FatalMessage(failed.err), "download: fragment 1: got status code 500") << failed.err;
  const std::string broken = "s1e5 - Broken Segment [SD][sub].mp4.ts";
  EXPECT_THAT(Sandbox::Files(own), ::testing::Contains(broken + ".part0"));

  // ...and a whole download goes through it.
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const ProcessResult run = site.Run(box, {"download", "demo-show", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  ExpectDownloadedOutput(run.out, kFirstLight, stream.TotalSize());
  EXPECT_TRUE(ReadFile(box.Work() / (kFirstLight + ".mp4.ts")) == stream.Joined());

  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(box.PartDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace brelvantis::testing
