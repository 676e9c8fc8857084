// SPDX-License-Identifier: MIT
// A download never ends in success with a file that is not the stream, and never harms a
// finished file: every segment must be exactly its measured length, parts are reused only for
// the segment they hold, one run at a time writes an output name, and the output appears
// whole or not at all.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "unit/engine/download_fixture.h"

namespace brelvantis::engine {
namespace {

namespace fs = std::filesystem;
using brelvantis::testing::BodyFault;
using brelvantis::testing::CdnReplica;
using brelvantis::testing::SegmentFaults;
using testing::DownloadTest;
using testing::FilesIn;
using ::testing::HasSubstr;
using testing::LockName;
using testing::OutputName;
using testing::PartName;
using testing::Progress;
using testing::ReadFile;
using testing::TemporaryName;
using testing::WriteFile;

class IntegrityTest : public DownloadTest {
 protected:
  // The stream measured first, as the download command does.
  std::shared_ptr<M3u8> measured() {
    std::shared_ptr<M3u8> m3u8 = Playlist();
    Result<int64_t> total = m3u8->GetTotalSize();
    if (!total) throw std::runtime_error(total.error().message());
    return m3u8;
  }
  // Into the current directory, which a test may move.
  Result<void> downloadMeasured(const std::string& name, int32_t threads, Progress& progress) {
    return measured()->Download(fs::current_path().string(), name, threads, progress.Callback(),
                                scratch.Work());
  }
  void makeWorkDir() {
    fs::create_directory(scratch.Work());
    fs::permissions(scratch.Work(), fs::perms::owner_all);
  }
};

struct LengthCase {
  const char* name;
  SegmentFaults faults;
  const char* error;  // the whole error, or with "*" the part before the received count
  friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
};

SegmentFaults statusFault(int status) {
  SegmentFaults faults;
  faults.getStatus = status;
  return faults;
}
SegmentFaults longerFault(std::size_t by) {
  SegmentFaults faults = BodyFault(SegmentFaults::Body::kLonger);
  faults.longerBy = by;
  return faults;
}

class SegmentLength : public IntegrityTest, public ::testing::WithParamInterface<LengthCase> {};

// A body that is not exactly the segment's measured length fails its job and leaves no part
// that a later run could take for complete; the next run fetches it again and the output is
// the stream, byte for byte.
TEST_P(SegmentLength, FailsAndLeavesNoPartThatLooksComplete) {
  const LengthCase& c = GetParam();
  Serve({3000, 4000, 5000, 6000});
  WriteFile(scratch.Path(OutputName("show")), "an earlier output");
  cdn->SetFaults(2, c.faults);

  Progress first;
  Result<void> done = downloadMeasured("show", 1, first);
  ASSERT_FALSE(done);
  std::string error = c.error;
  if (error.ends_with('*')) {
    EXPECT_THAT(done.error().message(), HasSubstr(error.substr(0, error.size() - 1)));
    EXPECT_THAT(done.error().message(), HasSubstr(" or more bytes, want 5000"));
  } else {
    EXPECT_EQ(done.error().message(), error);
  }
  EXPECT_FALSE(fs::exists(Part("show", 2)));
  EXPECT_EQ(ReadFile(scratch.Path(OutputName("show"))), "an earlier output");

  cdn->SetFaults(2, SegmentFaults{});
  server.ClearRequests();
  Progress second;
  Result<void> again = downloadMeasured("show", 1, second);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
  EXPECT_EQ(cdn->Gets(0) + cdn->Gets(1), 0) << "finished parts are reused";
  EXPECT_EQ(cdn->Gets(2) + cdn->Gets(3), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SegmentLength,
    ::testing::Values(LengthCase{"short_without_length",
                                 BodyFault(SegmentFaults::Body::kShortUnannounced),
                                 "fragment 2: got 2500 bytes, want 5000"},
                      LengthCase{"empty", BodyFault(SegmentFaults::Body::kEmpty),
                                 "fragment 2: got 0 bytes, want 5000"},
                      LengthCase{"one_byte_longer", longerFault(1), "fragment 2: got *"},
                      LengthCase{"runaway", longerFault(64u << 20), "fragment 2: got *"},
                      LengthCase{"partial_content", statusFault(206),
                                 "fragment 2: got status code 206 (a partial reply)"}),
    ::testing::PrintToStringParamName());

// Two videos saved under one name (the same -out, or sub and dub) must never be mixed: the
// parts of the first are not taken for the second's, even at the same sizes.
TEST_F(IntegrityTest, PartsOfAnotherVideoOfTheSameNameAreNotReused) {
  Serve({3000, 4000, 5000, 6000});
  // The same sizes, other bytes.
  std::vector<std::string> otherSegments;
  for (std::size_t size : {3000, 4000, 5000, 6000}) {
    otherSegments.push_back(CdnReplica::Bytes(size, static_cast<std::uint32_t>(size)));
  }
  CdnReplica other(server, otherSegments, "/other/");
  cdn->SetFaults(3, statusFault(500));
  Progress first;
  ASSERT_FALSE(downloadMeasured("show", 1, first));
  ASSERT_TRUE(fs::exists(Part("show", 2)));

  Result<std::shared_ptr<M3u8>> second = New(client, other.PlaylistUrl());
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second)->GetTotalSize());
  Progress progress;
  Result<void> done =
      (*second)->Download(scratch.Root(), "show", 2, progress.Callback(), scratch.Work());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == other.Joined());
  EXPECT_EQ(other.TotalGets(), 4);
}

// A run that left a part without recording it (killed while writing it) cannot vouch for
// it, whatever its size.
TEST_F(IntegrityTest, AnUnrecordedPartIsFetchedAgain) {
  Serve({3000, 4000, 5000});
  cdn->SetFaults(2, statusFault(500));
  Progress first;
  ASSERT_FALSE(downloadMeasured("show", 1, first));
  WriteFile(Part("show", 2), std::string(5000, 'x'));  // the right size, never recorded
  cdn->SetFaults(2, SegmentFaults{});
  server.ClearRequests();
  Progress second;
  ASSERT_TRUE(downloadMeasured("show", 1, second));
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
  EXPECT_EQ(cdn->Gets(2), 1);
  EXPECT_EQ(cdn->Gets(0) + cdn->Gets(1), 0);
  EXPECT_EQ(cdn->TotalHeads(), 3) << "the measurement only: recorded parts need no HEAD";
  EXPECT_TRUE(WorkFiles().empty()) << "record and lock go with the parts";
}

// A killed run followed by a run that finishes: the record holds what was complete, and only
// the rest is fetched.
TEST_F(IntegrityTest, ResumesByteIdenticalFetchingOnlyWhatIsMissing) {
  std::vector<std::size_t> sizes(30, 20000);
  Serve(sizes);
  cdn->SetFaults(17, statusFault(503));
  Progress first;
  ASSERT_FALSE(downloadMeasured("show", 1, first));
  cdn->SetFaults(17, SegmentFaults{});
  server.ClearRequests();
  Progress second;
  ASSERT_TRUE(downloadMeasured("show", 4, second));
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
  for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(cdn->Gets(i), i < 17 ? 0 : 1) << "segment " << i;
  EXPECT_EQ(second.sum.load(), cdn->TotalSize());
}

// One run per output name: a second one stops at once and touches nothing.
TEST_F(IntegrityTest, ASecondRunForTheSameNameStopsAtOnce) {
  Serve({3000, 4000});
  makeWorkDir();
  WriteFile(Part("show", 0), "a part being written");
  WriteFile(scratch.Path(OutputName("show")), "an earlier output");
  int held = open((scratch.Work() + "/" + LockName("show")).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);

  Progress progress;
  Result<void> done = downloadMeasured("show", 2, progress);
  close(held);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "another run is already downloading \"" + OutputName("show") +
                                        "\"; wait for it to end");
  EXPECT_TRUE(done.error().Is(OutputBusy()));
  EXPECT_EQ(cdn->TotalGets(), 0);
  EXPECT_EQ(ReadFile(Part("show", 0)), "a part being written");
  EXPECT_EQ(ReadFile(scratch.Path(OutputName("show"))), "an earlier output");
  EXPECT_EQ(progress.calls.load(), 0);
}

// Whether a download would find the lock free can be asked before anything is fetched: the
// lock another run holds is OutputBusy(), a free one is let go at once and leaves no file.
TEST_F(IntegrityTest, CheckOutputFreeTriesTheLockAndLetsGo) {
  makeWorkDir();
  ASSERT_TRUE(CheckOutputFree(scratch.Root(), scratch.Work(), "show"));
  EXPECT_FALSE(std::filesystem::exists(scratch.Work() + "/" + LockName("show")));

  int held = open((scratch.Work() + "/" + LockName("show")).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  Result<void> busy = CheckOutputFree(scratch.Root(), scratch.Work(), "show");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().Is(OutputBusy()));
  EXPECT_TRUE(CheckOutputFree(scratch.Root(), scratch.Work(), "other"));
  close(held);
  EXPECT_TRUE(CheckOutputFree(scratch.Root(), scratch.Work(), "show"));
}

struct HeldLockCase {
  const char* name;
  bool besideOutput;  // the lock another run holds is the one beside the output
  bool inWorkDir;     // the one in the working directory
  friend void PrintTo(const HeldLockCase& c, std::ostream* os) { *os << c.name; }
};

class HeldLock : public IntegrityTest, public ::testing::WithParamInterface<HeldLockCase> {};

// Either lock held by another run stops a download of that name at once, as OutputBusy(), and
// CheckOutputFree says so before anything is fetched; it lets go at once, leaving no lock file.
// The one beside the output is what runs with another working directory meet.
TEST_P(HeldLock, StopsTheDownloadAndIsSeenBeforehand) {
  const HeldLockCase& c = GetParam();
  Serve({3000, 4000});
  makeWorkDir();
  std::vector<int> held;
  const auto hold = [&](const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    held.push_back(fd);
  };
  if (c.besideOutput) hold(scratch.Path(LockName("show")));
  if (c.inWorkDir) hold(scratch.Work() + "/" + LockName("show"));
  const bool busy = c.besideOutput || c.inWorkDir;

  Result<void> free = CheckOutputFree(scratch.Root(), scratch.Work(), "show");
  EXPECT_EQ(!free && free.error().Is(OutputBusy()), busy);
  if (!busy) {
    EXPECT_TRUE(free) << free.error().message();
    EXPECT_EQ(FilesIn(scratch.Root()), std::vector<std::string>{"work"});
    EXPECT_TRUE(WorkFiles().empty());
  }
  EXPECT_TRUE(CheckOutputFree(scratch.Root(), scratch.Work(), "other"));

  Progress progress;
  Result<void> done = downloadMeasured("show", 2, progress);
  for (int fd : held) close(fd);
  if (busy) {
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().Is(OutputBusy())) << done.error().message();
    EXPECT_EQ(cdn->TotalGets(), 0);
    return;
  }
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(FilesIn(scratch.Root()), (std::vector<std::string>{OutputName("show"), "work"}));
}

INSTANTIATE_TEST_SUITE_P(Locks, HeldLock,
                         ::testing::Values(HeldLockCase{"none", false, false},
                                           HeldLockCase{"beside_the_output", true, false},
                                           HeldLockCase{"in_the_working_directory", false, true},
                                           HeldLockCase{"both", true, true}),
                         ::testing::PrintToStringParamName());

// Saved into the working directory itself, the output's lock is the working directory's: the
// run holds it once and is not stopped by itself.
TEST_F(IntegrityTest, AnOutputInTheWorkingDirectoryTakesItsLockOnce) {
  Serve({3000, 4000});
  makeWorkDir();
  fs::current_path(scratch.Work());
  Progress progress;
  Result<void> done =
      measured()->Download(scratch.Work(), "show", 2, progress.Callback(), scratch.Work());
  fs::current_path(scratch.Root());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(scratch.Work() + "/" + OutputName("show")) == cdn->Joined());
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{OutputName("show")});
  EXPECT_TRUE(CheckOutputFree(scratch.Work(), scratch.Work(), "show"));
}

// Something the user keeps at the lock's name beside the output is not replaced.
TEST_F(IntegrityTest, ALockNameBesideTheOutputThatIsNoFileIsRefused) {
  Serve({3000, 4000});
  fs::create_directory(scratch.Path(LockName("show")));
  Progress progress;
  Result<void> done = downloadMeasured("show", 2, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "open " + scratch.Path(LockName("show")) + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(scratch.Path(LockName("show"))));
  EXPECT_EQ(cdn->TotalGets(), 0);
}

// The lock file a killed run left behind holds no lock.
TEST_F(IntegrityTest, ALockFileLeftByAKilledRunDoesNotBlock) {
  Serve({3000, 4000});
  makeWorkDir();
  WriteFile(scratch.Work() + "/" + LockName("show"), "");
  Progress progress;
  ASSERT_TRUE(downloadMeasured("show", 2, progress));
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
  EXPECT_TRUE(WorkFiles().empty());
}

// A thread count far beyond the segments or the process's descriptors is cut to what works.
TEST_F(IntegrityTest, AHugeThreadCountUnderALowDescriptorLimit) {
  std::vector<std::size_t> sizes(300, 1000);
  Serve(sizes);
  Progress progress;
  Result<void> done = DownloadUnderFileLimit(*measured(), "show",
                                             std::numeric_limits<int32_t>::max(), progress, 64);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
}

// A full disk during the join: the existing output stays as it was, the join so far stays in
// the temporary output, and once there is room the next run continues it without fetching
// anything and leaves nothing but the output.
TEST_F(IntegrityTest, AFullDiskDuringTheJoinIsContinuedOnceThereIsRoom) {
  const std::string small = scratch.Path("small");
  fs::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a small file system needs root";
  }
  struct unmountAtEnd {
    std::string path;
    ~unmountAtEnd() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  Serve({30000, 30000, 30000});
  WriteFile(small + "/" + OutputName("show"), "an earlier output");
  fs::current_path(small);
  Progress progress;
  Result<void> done = downloadMeasured("show", 2, progress);

  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().message(), HasSubstr("No space left on device"));
  EXPECT_THAT(done.error().message(), HasSubstr("stays in " + small + "/" + TemporaryName("show")));
  EXPECT_EQ(ReadFile(small + "/" + OutputName("show")), "an earlier output");
  EXPECT_EQ(FilesIn(small), (std::vector<std::string>{OutputName("show"), TemporaryName("show")}));
  EXPECT_TRUE(fs::exists(Part("show", 2))) << "the part that did not fit stays";

  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0);
  server.ClearRequests();
  Progress again;
  Result<void> rerun = downloadMeasured("show", 2, again);
  fs::current_path(scratch.Root());
  ASSERT_TRUE(rerun) << rerun.error().message();
  EXPECT_TRUE(ReadFile(small + "/" + OutputName("show")) == cdn->Joined());
  EXPECT_EQ(cdn->TotalGets(), 0);
  EXPECT_EQ(FilesIn(small), std::vector<std::string>{OutputName("show")});
  EXPECT_TRUE(WorkFiles().empty());
}

}  // namespace
}  // namespace brelvantis::engine
