// SPDX-License-Identifier: MIT
// Which working directory a download gets: the shared one under TMPDIR when it is ours, the
// user's own under the cache directory when what is at the shared name is another user's, and
// an error for anything else at either name.

#include "engine/work_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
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

// The shared working directory under a fresh TMPDIR, and the fallback under a fresh HOME.
struct places {
  brelvantis::testing::TempDir root{"work-dir-test"};
  std::string tmp = (root.Path() / "tmp").string();
  std::string shared = WorkDirUnder(tmp.c_str());
  std::string home = (root.Path() / "home").string();
  std::string own = *FallbackWorkDir(nullptr, home.c_str());
  std::string elsewhere = (root.Path() / "elsewhere").string();
};

void makePrivateDir(const std::string& path) {
  fs::create_directories(path);
  fs::permissions(path, fs::perms::owner_all);
}

void giveAway(const std::string& path) {
  EXPECT_EQ(::lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
}

struct ChoiceCase {
  const char* name;
  bool needsRoot;
  std::function<void(const places&)> plant;
  bool privateOne;      // the path chosen, or the one refused: the fallback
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

  Result<WorkDir> dir = WorkDir::OpenOrFallback(at.shared, at.own);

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
        // The shared one is left as it is; the fallback is made, and the directories above it.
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
        // The fallback gets the same checks: nobody can plant something there for us.
        ChoiceCase{"another_users_and_ours_is_a_link", true,
                   [](const places& at) {
                     makePrivateDir(at.shared);
                     giveAway(at.shared);
                     fs::permissions(at.elsewhere, fs::perms::owner_all);
                     fs::create_directories(fs::path(at.own).parent_path());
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
                     fs::create_directories(at.own);
                     fs::permissions(at.own, fs::perms::owner_all | fs::perms::others_read |
                                                 fs::perms::others_exec);
                   },
                   true, "is open to other users (mode 0705)"},
        // Another user's entry of any kind sends us elsewhere, checked before its kind; every
        // refusal of an entry of our own stands.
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
                   true, nullptr},
        // Ours, though it points at another user's directory: a mistake of ours.
        ChoiceCase{"link_to_another_users", true,
                   [](const places& at) {
                     fs::permissions(at.elsewhere, fs::perms::owner_all);
                     giveAway(at.elsewhere);
                     fs::create_directory_symlink(at.elsewhere, at.shared);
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
                   true, nullptr}),
    ::testing::PrintToStringParamName());

TEST(WorkDirChoice, AnotherUsersDirectoryIsLeftAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  places at;
  fs::create_directory(at.tmp);
  makePrivateDir(at.shared);
  WriteFile(at.shared + "/theirs.mp4.ts.part0", "their bytes");
  giveAway(at.shared + "/theirs.mp4.ts.part0");
  giveAway(at.shared);

  ASSERT_TRUE(WorkDir::OpenOrFallback(at.shared, at.own));

  struct stat st {};
  ASSERT_EQ(::lstat(at.shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(ReadFile(at.shared + "/theirs.mp4.ts.part0"), "their bytes");
}

TEST(WorkDirChoice, NoParentIsAnErrorThatTriesNothingElse) {
  places at;  // no tmp
  Result<WorkDir> dir = WorkDir::OpenOrFallback(at.shared, at.own);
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

// Another user's entry, and no cache directory to go to: the error says both.
TEST(WorkDirChoice, AnotherUsersAndNoFallbackIsAnError) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  places at;
  fs::create_directory(at.tmp);
  makePrivateDir(at.shared);
  giveAway(at.shared);
  Result<WorkDir> dir = WorkDir::OpenOrFallback(at.shared, std::nullopt);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message(), "working directory " + at.shared +
                                       " belongs to another user, and neither XDG_CACHE_HOME nor "
                                       "HOME names a directory to use instead");
}

struct FallbackCase {
  const char* name;
  const char* xdgCacheHome;  // nullptr: unset
  const char* home;
  std::optional<std::string> want;
  friend void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }
};

class FallbackName : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(FallbackName, IsUnderTheCacheDirectory) {
  const FallbackCase& c = GetParam();
  EXPECT_EQ(FallbackWorkDir(c.xdgCacheHome, c.home), c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, FallbackName,
    ::testing::Values(FallbackCase{"cache_home", "/c", "/h", "/c/brelvantis/parts"},
                      FallbackCase{"cache_home_with_slash", "/c/", "/h", "/c/brelvantis/parts"},
                      FallbackCase{"home", nullptr, "/h", "/h/.cache/brelvantis/parts"},
                      FallbackCase{"home_with_slash", nullptr, "/h/", "/h/.cache/brelvantis/parts"},
                      FallbackCase{"empty_cache_home", "", "/h", "/h/.cache/brelvantis/parts"},
                      FallbackCase{"relative_cache_home_ignored", "cache", "/h",
                                   "/h/.cache/brelvantis/parts"},
                      FallbackCase{"root_home", nullptr, "/", "/.cache/brelvantis/parts"},
                      FallbackCase{"relative_home", nullptr, "h", std::nullopt},
                      FallbackCase{"neither", nullptr, nullptr, std::nullopt}),
    ::testing::PrintToStringParamName());

// The case that matters most, as it happens: an ordinary user, who cannot even open the
// directory that root (or anyone) made first, gets one under its cache directory.
TEST(WorkDirChoice, AnOrdinaryUserLockedOutOfTheSharedOneGetsItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become another user";
  inFreshProcess([] {
    places at;
    // The group too: the process keeps root's group.
    fs::permissions(at.root.Path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(at.tmp);
    fs::permissions(at.tmp, fs::perms::all | fs::perms::sticky_bit);
    makePrivateDir(at.shared);  // root's
    fs::create_directory(at.home);
    if (::chown(at.home.c_str(), kOtherUser, kOtherUser) != 0) return false;
    // Root again at the end (the saved user), so the scope can clean up.
    if (::setresuid(kOtherUser, kOtherUser, 0) != 0) return false;
    Result<WorkDir> dir = WorkDir::OpenOrFallback(at.shared, at.own);
    bool chosen = dir && dir->Path() == at.own;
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
    setenv("HOME", at.home.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    Result<std::string> first = OpenWorkDir();
    if (::lchown(at.shared.c_str(), ::geteuid(), ::getegid()) != 0) return false;
    Result<std::string> second = OpenWorkDir();
    return first && *first == at.own && second && *second == at.own;
  });
}

}  // namespace
}  // namespace brelvantis::engine
