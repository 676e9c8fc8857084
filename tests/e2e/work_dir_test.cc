// SPDX-License-Identifier: MIT
// Where the download command keeps its parts, run as the built program against the replica:
// the working directory under TMPDIR, made only by a real download, before the stream is
// measured, and the user's own under the cache directory when another user's entry is at the
// shared name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <ostream>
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

// Somebody else: only root can make a file of theirs.
constexpr uid_t kOtherUser = 65534;

struct EntryCase {
  const char* name;
  // Puts something at the shared name, whose path is given.
  std::function<void(const fs::path& shared, const Sandbox& box)> plant;
  bool anotherUsers;    // the entry is then given to another user
  bool cacheHome;       // XDG_CACHE_HOME is set, to "<root>/cache"
  const char* refusal;  // nullptr: the download goes to the fallback; else the text after
                        // "download: working directory <shared> "
  friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class SharedNameTaken : public ::testing::TestWithParam<EntryCase> {};

// Another user took the shared name first, with anything at all: the parts go to the user's own
// directory under the cache directory, made private, which keeps them between runs as the shared
// one would, and the entry is left as it is. An entry of the user's own that is not a private
// directory stays an error: it is a mistake to show, and nobody else's doing.
TEST_P(SharedNameTaken, TheDownloadGoesToTheCacheDirectoryOrFails) {
  const EntryCase& c = GetParam();
  if (c.anotherUsers && ::geteuid() != 0) {
    GTEST_SKIP() << "only root can give a file away";
  }
  DemoSite site;
  Sandbox box;
  fs::create_directory(box.root / "elsewhere");
  c.plant(box.PartDir(), box);
  if (c.anotherUsers) {
    ASSERT_EQ(::lchown(box.PartDir().c_str(), kOtherUser, kOtherUser), 0);
  }
  struct stat planted {};
  ASSERT_EQ(::lstat(box.PartDir().c_str(), &planted), 0);
  RunOptions options = site.Options(box);
  if (c.cacheHome) options.env.emplace_back("XDG_CACHE_HOME", (box.root / "cache").string());
  const fs::path own =
      (c.cacheHome ? box.root / "cache" : box.root / ".cache") / "brelvantis/parts";

  // A failed run leaves its finished parts in that directory...
  const ProcessResult failed = RunBrelvantis({"download", "odd-show", "broken-segment"}, options);
  EXPECT_EQ(failed.status, 1);
  if (c.refusal != nullptr) {
    EXPECT_EQ(FatalMessage(failed.err),
              "download: working directory " + box.PartDir().string() + " " + c.refusal)
        << failed.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(own)));
    return;
  }
  EXPECT_EQ(FatalMessage(failed.err), "download: fragment 1: got status code 500") << failed.err;
  const std::string broken = "s1e5 - Broken Segment [SD][sub].mp4.ts";
  EXPECT_THAT(Sandbox::Files(own), ::testing::Contains(broken + ".part0"));

  // ...and a whole download goes through it.
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const ProcessResult run = RunBrelvantis({"download", "demo-show", "1"}, options);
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
  EXPECT_EQ(st.st_mode, planted.st_mode);
  EXPECT_EQ(st.st_ino, planted.st_ino);
  if (S_ISDIR(st.st_mode)) {
    EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::IsEmpty());
  }
  EXPECT_THAT(Sandbox::Files(box.root / "elsewhere"), ::testing::IsEmpty());
}

void privateDirectory(const fs::path& shared, const Sandbox&) {
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::owner_all);
}
void plainFile(const fs::path& shared, const Sandbox&) { WriteFile(shared, "x"); }
void linkElsewhere(const fs::path& shared, const Sandbox& box) {
  fs::permissions(box.root / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(box.root / "elsewhere", shared);
}

INSTANTIATE_TEST_SUITE_P(
    WorkDir, SharedNameTaken,
    ::testing::Values(EntryCase{"another_users_directory", privateDirectory, true, false, nullptr},
                      EntryCase{"another_users_directory_with_cache_home", privateDirectory, true,
                                true, nullptr},
                      EntryCase{"another_users_file", plainFile, true, false, nullptr},
                      EntryCase{"another_users_link", linkElsewhere, true, false, nullptr},
                      EntryCase{"own_file", plainFile, false, false, "is not a directory"},
                      EntryCase{"own_link", linkElsewhere, false, false, "is a symbolic link"},
                      EntryCase{"own_directory_open_to_others",
                                [](const fs::path& shared, const Sandbox&) {
                                  fs::create_directory(shared);
                                  fs::permissions(shared, fs::perms::owner_all |
                                                              fs::perms::others_read |
                                                              fs::perms::others_exec);
                                },
                                false, false, "is open to other users (mode 0705)"}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
