// SPDX-License-Identifier: MIT
// Which working directory a download gets: the shared one under TMPDIR when it is ours, the
// user's private one when another user owns the shared one, and an error for anything else
// at either name.

#include "engine/work_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "engine/disk_names.h"
#include "engine/m3u8.h"
#include "support/files.h"

namespace brelvantis::engine {
namespace {

namespace fs = std::filesystem;
using brelvantis::testing::ReadFile;
using brelvantis::testing::WriteFile;

// Somebody else: only root can make a file of theirs.
constexpr uid_t kOtherUser = 65534;

// The shared and the private working directory under a fresh TMPDIR.
struct places {
  brelvantis::testing::TempDir root{"work-dir-test"};
  std::string tmp = (root.Path() / "tmp").string();
  std::string shared = WorkDirUnder(tmp.c_str());
  std::string own = PrivateWorkDir(shared, ::geteuid());
  std::string elsewhere = (root.Path() / "elsewhere").string();
};

void makePrivateDir(const std::string& path) {
  fs::create_directory(path);
  fs::permissions(path, fs::perms::owner_all);
}

void giveAway(const std::string& path) {
  EXPECT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
}

struct ChoiceCase {
  const char* name;
  bool needsRoot;
  std::function<void(const places&)> plant;
  bool privateOne;      // the path chosen, or the one refused: the user's private directory
  const char* refusal;  // the text after "working directory <path> "; nullptr: it opens
  friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class WorkDirChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(WorkDirChoice, OpensOrRefuses) {
  const ChoiceCase& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  places at;
  fs::create_directory(at.tmp);
  fs::create_directory(at.elsewhere);
  c.plant(at);

  Result<WorkDir> dir = WorkDir::OpenOrPrivate(at.shared);

  const std::string& path = c.privateOne ? at.own : at.shared;
  if (c.refusal != nullptr) {
    ASSERT_FALSE(dir) << dir->Path();
    EXPECT_EQ(dir.error().message(), "working directory " + path + " " + c.refusal);
    if (!c.privateOne) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(at.own))) << "tried the other";
    }
    return;
  }
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(dir->Path(), path);
  struct stat st {};
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  if (!c.privateOne) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(at.own)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Plants, WorkDirChoice,
    ::testing::Values(
        ChoiceCase{"missing_is_made", false, [](const places&) {}, false, nullptr},
        ChoiceCase{"own", false, [](const places& at) { makePrivateDir(at.shared); }, false,
                   nullptr},
        // The shared one is left as it is; the private one is made beside it.
        ChoiceCase{"another_users", true,
                   [](const places& at) {
                     makePrivateDir(at.shared);
                     giveAway(at.shared);
                   },
                   true, nullptr},
        ChoiceCase{"another_users_open_to_all", true,
                   [](const places& at) {
                     fs::create_directory(at.shared);
                     fs::permissions(at.shared, fs::perms::all);
                     giveAway(at.shared);
                   },
                   true, nullptr},
        ChoiceCase{"another_users_and_ours_from_before", true,
                   [](const places& at) {
                     makePrivateDir(at.shared);
                     giveAway(at.shared);
                     makePrivateDir(at.own);
                   },
                   true, nullptr},
        // The private name gets the same checks: nobody can plant something there for us.
        ChoiceCase{"another_users_and_ours_is_a_link", true,
                   [](const places& at) {
                     makePrivateDir(at.shared);
                     giveAway(at.shared);
                     fs::permissions(at.elsewhere, fs::perms::owner_all);
                     fs::create_directory_symlink(at.elsewhere, at.own);
                   },
                   true, "is a symbolic link"},
        ChoiceCase{"both_another_users", true,
                   [](const places& at) {
                     makePrivateDir(at.shared);
                     giveAway(at.shared);
                     makePrivateDir(at.own);
                     giveAway(at.own);
                   },
                   true, "belongs to another user"},
        ChoiceCase{"another_users_and_ours_open_to_others", true,
                   [](const places& at) {
                     makePrivateDir(at.shared);
                     giveAway(at.shared);
                     fs::create_directory(at.own);
                     fs::permissions(at.own, fs::perms::owner_all | fs::perms::others_read |
                                                 fs::perms::others_exec);
                   },
                   true, "is open to other users (mode 0705)"},
        // Every other refusal of the shared one stands: only whose it is sends us elsewhere.
        ChoiceCase{"link", false,
                   [](const places& at) {
                     fs::permissions(at.elsewhere, fs::perms::owner_all);
                     fs::create_directory_symlink(at.elsewhere, at.shared);
                   },
                   false, "is a symbolic link"},
        ChoiceCase{"link_of_another_user", true,
                   [](const places& at) {
                     fs::permissions(at.elsewhere, fs::perms::owner_all);
                     giveAway(at.elsewhere);
                     fs::create_directory_symlink(at.elsewhere, at.shared);
                     giveAway(at.shared);
                   },
                   false, "is a symbolic link"},
        ChoiceCase{"open_to_group", false,
                   [](const places& at) {
                     fs::create_directory(at.shared);
                     fs::permissions(at.shared, fs::perms::owner_all | fs::perms::group_all);
                   },
                   false, "is open to other users (mode 0770)"},
        ChoiceCase{"file", false, [](const places& at) { WriteFile(at.shared, "x"); }, false,
                   "is not a directory"},
        ChoiceCase{"file_of_another_user", true,
                   [](const places& at) {
                     WriteFile(at.shared, "x");
                     giveAway(at.shared);
                   },
                   false, "is not a directory"}),
    ::testing::PrintToStringParamName());

TEST(WorkDirChoice, AnotherUsersDirectoryIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  places at;
  fs::create_directory(at.tmp);
  makePrivateDir(at.shared);
  WriteFile(at.shared + "/theirs.mp4.ts.part0", "their bytes");
  giveAway(at.shared + "/theirs.mp4.ts.part0");
  giveAway(at.shared);

  ASSERT_TRUE(WorkDir::OpenOrPrivate(at.shared));

  struct stat st {};
  ASSERT_EQ(::lstat(at.shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(ReadFile(at.shared + "/theirs.mp4.ts.part0"), "their bytes");
}

TEST(WorkDirChoice, NoParentIsAnErrorThatTriesNothingElse) {
  places at;  // no tmp
  Result<WorkDir> dir = WorkDir::OpenOrPrivate(at.shared);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(),
            "create working directory " + at.shared + ": No such file or directory");
  EXPECT_FALSE(fs::exists(fs::symlink_status(at.own)));
}

// Runs check in a process of its own and expects it to hold: OpenWorkDir keeps its answer for
// the process, and a user once dropped to stays dropped. What check makes is gone with its
// scope before that process ends.
void inFreshProcess(const std::function<bool()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(check() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// The case that matters most, as it happens: an ordinary user, who cannot even open the
// directory that root (or anyone) made first, gets a private one.
TEST(WorkDirChoice, AnOrdinaryUserLockedOutOfTheSharedOneGetsAPrivateOne) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become another user";
  inFreshProcess([] {
    places at;
    // The group too: the process keeps root's group.
    fs::permissions(at.root.Path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(at.tmp);
    fs::permissions(at.tmp, fs::perms::all | fs::perms::sticky_bit);
    makePrivateDir(at.shared);  // root's
    // Root again at the end (the saved user), so the scope can clean up.
    if (::setresuid(kOtherUser, kOtherUser, 0) != 0) return false;
    Result<WorkDir> dir = WorkDir::OpenOrPrivate(at.shared);
    bool chosen = dir && dir->Path() == PrivateWorkDir(at.shared, kOtherUser);
    if (::setresuid(0, 0, 0) != 0) std::_Exit(2);
    return chosen;
  });
}

// A failure decides nothing: the directory can still be made once TMPDIR exists.
TEST(OpenWorkDir, AFailureIsNotKept) {
  inFreshProcess([] {
    places at;
    setenv("TMPDIR", at.tmp.c_str(), 1);
    Result<std::string> missing = OpenWorkDir();
    bool failed = !missing && missing.error().message() == "create working directory " + at.shared +
                                                               ": No such file or directory";
    fs::create_directory(at.tmp);
    Result<std::string> made = OpenWorkDir();
    return failed && made && *made == at.shared && fs::is_directory(at.shared);
  });
}

// What the first download of the process was given, every later one is given too.
TEST(OpenWorkDir, FallsBackOnceForTheProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  inFreshProcess([] {
    places at;
    fs::create_directory(at.tmp);
    makePrivateDir(at.shared);
    giveAway(at.shared);
    setenv("TMPDIR", at.tmp.c_str(), 1);
    Result<std::string> first = OpenWorkDir();
    if (::lchown(at.shared.c_str(), ::geteuid(), ::getegid()) != 0) return false;
    Result<std::string> second = OpenWorkDir();
    return first && *first == at.own && second && *second == at.own;
  });
}

}  // namespace
}  // namespace brelvantis::engine
