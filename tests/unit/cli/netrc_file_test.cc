// SPDX-License-Identifier: MIT
#include "cli/netrc_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/files.h"

namespace brelvantis::cli {
namespace {

using brelvantis::testing::TempDir;
using brelvantis::testing::WriteFile;

// Checks where the netrc file is looked for and under which conditions a password is read from it.
// An empty variable counts as unset, and the passwd entry is the last resort. The fixture's tests
// write a file with a chosen mode, then read it for one fixed machine and login. There are three
// outcomes to keep apart: a password, none when the file or a matching entry is absent, and an
// error when the file is refused or cannot be read.
TEST(NetrcPath, NetrcVariableFirstThenHomeThenThePasswdEntry) {
  EXPECT_EQ(NetrcPath("/etc/my-netrc", "/home/me"), "/etc/my-netrc");
  EXPECT_EQ(NetrcPath("", "/home/me"), "/home/me/.netrc");
  EXPECT_EQ(NetrcPath(nullptr, "/home/me"), "/home/me/.netrc");

  const passwd* entry = getpwuid(getuid());
  // A user id can lack a passwd entry, for example in a container, and then there is no directory
  // to compare with.
  if (entry == nullptr) GTEST_SKIP() << "no passwd entry for this user";
  const std::string fromPasswd = std::string(entry->pw_dir) + "/.netrc";
  EXPECT_EQ(NetrcPath(nullptr, nullptr), fromPasswd);
  EXPECT_EQ(NetrcPath("", ""), fromPasswd);
}

constexpr const char* kEntry = "machine www.example.com login me@example.com password s3cret\n";

class NetrcFile : public ::testing::Test {
 protected:
  // Sets the mode with chmod after writing, so the umask has no influence on the bits under test.
  std::string Write(const std::string& text, mode_t mode) {
    const std::string path = (dir_.Path() / "netrc").string();
    WriteFile(path, text);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  Result<std::optional<std::string>> Read(const std::string& path) {
    return ReadNetrcPassword(path, "www.example.com", "me@example.com");
  }
  // GoogleTest builds a new fixture for each test, so no file is carried over from one to the
  // next.
  TempDir dir_{"netrc-file"};
};

TEST_F(NetrcFile, OwnFileNoOneElseMayReadGivesThePassword) {
  const auto read = Read(Write(kEntry, 0600));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, "s3cret");
  EXPECT_EQ(Read(Write(kEntry, 0400)).value_or(std::nullopt), "s3cret");
}

TEST_F(NetrcFile, NoMatchingEntryGivesNone) {
  const auto read = Read(Write("machine other.example.com login me password x\n", 0600));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, std::nullopt);
}

TEST_F(NetrcFile, MissingFileGivesNone) {
  const auto read = Read((dir_.Path() / "absent").string());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, std::nullopt);
}

TEST_F(NetrcFile, AnyBitForOthersRefusesTheFile) {
  // First each group and other bit alone, then two common combinations, so a check that misses a
  // single bit fails.
  for (const mode_t mode : {0640, 0620, 0610, 0604, 0602, 0601, 0644, 0666}) {
    const std::string path = Write(kEntry, mode);
    const auto read = Read(path);
    ASSERT_FALSE(read) << "mode " << std::oct << mode;
    EXPECT_EQ(read.error().message(),
              "netrc: " + path + " is readable or writable by other users; not read");
  }
}

TEST_F(NetrcFile, FileOfAnotherUserIsRefused) {
  const std::string path = Write(kEntry, 0600);
  // The new owner must differ from the user running the test, hence the second id. A group of -1
  // leaves the group unchanged.
  const uid_t other = getuid() == 65534 ? 65533 : 65534;
  if (chown(path.c_str(), other, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "only root can give a file away";
  }
  const auto read = Read(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(),
            "netrc: " + path + " is readable or writable by other users; not read");
}

TEST_F(NetrcFile, LinkIsFollowedAndTheFileItNamesJudged) {
  const std::string target = Write(kEntry, 0600);
  const std::string link = (dir_.Path() / "link").string();
  std::filesystem::create_symlink(target, link);
  EXPECT_EQ(Read(link).value_or(std::nullopt), "s3cret");

  // Only the target's mode changes, yet reading through the link is now refused. The message names
  // the path that was asked for, not the target.
  chmod(target.c_str(), 0644);
  const auto refused = Read(link);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "netrc: " + link + " is readable or writable by other users; not read");
}

TEST_F(NetrcFile, UnreadableFileIsAnError) {
  const std::string path = Write(kEntry, 0000);
  // Root can read the file in spite of mode 0000, so the expected error would not occur.
  if (access(path.c_str(), R_OK) == 0) GTEST_SKIP() << "running as a user who reads any file";
  const auto read = Read(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "netrc: " + path + ": Permission denied");
}

TEST_F(NetrcFile, DirectoryIsAnError) {
  const std::string path = (dir_.Path() / "dir").string();
  std::filesystem::create_directory(path);
  // Without bits for others the permission check has nothing to refuse, so the error must come
  // from the path being a directory.
  chmod(path.c_str(), 0700);
  const auto read = Read(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "netrc: " + path + ": Is a directory");
}

}  // namespace
}  // namespace brelvantis::cli
