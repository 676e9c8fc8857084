// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/m3u8.h"
#include "support/cdn_replica.h"
#include "support/replica_server.h"
#include "unit/engine/download_fixture.h"

namespace brelvantis::engine {
namespace {

namespace fs = std::filesystem;
using brelvantis::testing::BodyFault;
using brelvantis::testing::CdnReplica;
using brelvantis::testing::GetStatusFault;
using brelvantis::testing::ReplicaServer;
using brelvantis::testing::SegmentFaults;
using testing::DownloadTest;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::OutputName;
using testing::PartName;
using testing::Progress;
using testing::ReadFile;
using testing::RecordName;
using testing::ScratchDir;
using testing::TemporaryName;
using testing::WriteFile;

// Sizes around the chunk boundaries, an empty segment and a few large ones.
std::vector<std::size_t> mixedSizes(std::size_t count) {
  std::vector<std::size_t> sizes;
  const std::size_t shapes[] = {0, 1, 32 * 1024 - 1, 32 * 1024, 32 * 1024 + 1, 150000, 777, 5000};
  for (std::size_t i = 0; i < count; ++i) sizes.push_back(shapes[i % std::size(shapes)] + i);
  sizes[3] = 0;
  return sizes;
}

class DownloadThreads : public DownloadTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(DownloadThreads, JoinsEveryFragmentInPlaylistOrder) {
  Serve(mixedSizes(40));
  Progress progress;
  Result<void> done = Download("show", GetParam(), progress);
  ASSERT_TRUE(done) << done.error().message();

  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined()) << "output differs";
  for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(cdn->Gets(i), 1) << "segment " << i;
  EXPECT_EQ(cdn->TotalHeads(), 0) << "no part to reuse, so no length to ask";
  EXPECT_TRUE(WorkFiles().empty()) << "every part is deleted once appended";
  // Every byte written to a part is reported once, from however many workers at once, in
  // pieces no larger than the copy buffer.
  EXPECT_EQ(progress.sum.load(), cdn->TotalSize());
  EXPECT_LE(progress.largest.load(), 32 * 1024);
}

INSTANTIATE_TEST_SUITE_P(Workers, DownloadThreads, ::testing::Values(1, 4, 16),
                         [](const ::testing::TestParamInfo<int32_t>& param) {
                           return std::to_string(param.param) + "_threads";
                         });

TEST_F(DownloadTest, FewerThanOneThreadMeansOneWorkerInPlaylistOrder) {
  for (int32_t threads : {0, -3, 1}) {
    Serve({10, 20, 30, 40, 50});
    server.ClearRequests();
    Progress progress;
    Result<void> done = Download("order" + std::to_string(threads + 3), threads, progress);
    ASSERT_TRUE(done) << done.error().message();
    std::vector<std::string> paths;
    for (const auto& seen : server.Requests()) {
      if (seen.method == "GET" && seen.path != cdn->PlaylistPath()) paths.push_back(seen.path);
    }
    std::vector<std::string> want;
    for (std::size_t i = 0; i < 5; ++i) want.push_back(cdn->SegmentPath(i));
    EXPECT_EQ(paths, want) << "threads " << threads;
  }
}

TEST_F(DownloadTest, EmptyPlaylistGivesAnEmptyOutputAndNoCalls) {
  Serve({});
  WriteFile(scratch.Path(OutputName("none")), "old contents");
  Progress progress;
  Result<void> done = Download("none", 8, progress);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(ReadFile(scratch.Path(OutputName("none"))), "");
  EXPECT_EQ(progress.calls.load(), 0);
  EXPECT_EQ(cdn->TotalGets() + cdn->TotalHeads(), 0);
}

TEST_F(DownloadTest, ExistingOutputIsReplaced) {
  Serve({100, 200});
  WriteFile(scratch.Path(OutputName("show")), std::string(100000, 'z'));
  Progress progress;
  ASSERT_TRUE(Download("show", 2, progress));
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
}

TEST_F(DownloadTest, ReusesACompletePartWithOneHeadAndNoGet) {
  Serve({1000, 2000, 3000, 4000});
  fs::create_directory(scratch.Work());
  fs::permissions(scratch.Work(), fs::perms::owner_all);
  // The same length as the server's segment but other bytes: only reuse puts them in the output.
  std::string earlier(3000, 'E');
  WriteFile(Part("show", 2), earlier);

  Progress progress;
  Result<void> done = Download("show", 2, progress);
  ASSERT_TRUE(done) << done.error().message();

  EXPECT_EQ(cdn->Heads(2), 1);
  EXPECT_EQ(cdn->Gets(2), 0);
  EXPECT_EQ(cdn->TotalHeads(), 1) << "only existing parts are measured";
  std::string want = cdn->Segment(0) + cdn->Segment(1) + earlier + cdn->Segment(3);
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == want);
  EXPECT_EQ(progress.sum.load(), cdn->TotalSize()) << "the reused part counts as written";
}

TEST_F(DownloadTest, RefetchesAPartWhoseSizeDiffers) {
  Serve({1000, 2000, 3000});
  fs::create_directory(scratch.Work());
  fs::permissions(scratch.Work(), fs::perms::owner_all);
  WriteFile(Part("show", 1), "short");
  WriteFile(Part("show", 2), std::string(4000, 'L'));  // longer than the segment

  Progress progress;
  ASSERT_TRUE(Download("show", 1, progress));
  EXPECT_EQ(cdn->Heads(1), 1);
  EXPECT_EQ(cdn->Gets(1), 1);
  EXPECT_EQ(cdn->Gets(2), 1);
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
}

TEST_F(DownloadTest, PartsOfOtherNamesAreLeftAlone) {
  Serve({100, 200});
  fs::create_directory(scratch.Work());
  fs::permissions(scratch.Work(), fs::perms::owner_all);
  WriteFile(Part("other", 0), std::string(100, 'o'));
  Progress progress;
  ASSERT_TRUE(Download("show", 1, progress));
  EXPECT_EQ(cdn->Gets(0), 1);
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{PartName("other", 0)});
}

// A segment answered with an error status is the job's error: the error page must never
// become video, and a part an earlier run left must not be wiped by it.
class ErrorStatus : public DownloadTest, public ::testing::WithParamInterface<int> {};

TEST_P(ErrorStatus, FailsTheDownloadWithoutTouchingThePart) {
  Serve({1000, 2000, 3000, 4000});
  fs::create_directory(scratch.Work());
  fs::permissions(scratch.Work(), fs::perms::owner_all);
  WriteFile(Part("show", 2), "stale bytes of an earlier run");
  WriteFile(scratch.Path(OutputName("show")), "an earlier output");
  cdn->SetFaults(2, GetStatusFault(GetParam()));

  Progress progress;
  Result<void> done = Download("show", 1, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "fragment 2: got status code " + std::to_string(GetParam()));
  EXPECT_EQ(ReadFile(Part("show", 2)), "stale bytes of an earlier run");
  EXPECT_EQ(ReadFile(scratch.Path(OutputName("show"))), "an earlier output");
  // The parts before it stay for the next run.
  EXPECT_EQ(ReadFile(Part("show", 0)), cdn->Segment(0));
  EXPECT_EQ(ReadFile(Part("show", 1)), cdn->Segment(1));
}

INSTANTIATE_TEST_SUITE_P(Statuses, ErrorStatus, ::testing::Values(300, 403, 404, 500, 503));

// Memory that runs out ends the download with an error, whichever thread it runs out on, and
// never the process: inside a transfer on a worker, on a worker between transfers, or on the
// caller's thread. The progress callback stands for any allocation there, since it runs in
// all three places. The parts finished before stay for the next run.
struct OutOfMemoryCase {
  const char* name;
  bool reusedPart;  // a first run left parts 0 and 1: the first report is of a reused part
  bool section;     // the stream has a section: the first report is of it, on the caller's thread
};

class DownloadOutOfMemory : public DownloadTest,
                            public ::testing::WithParamInterface<OutOfMemoryCase> {};

TEST_P(DownloadOutOfMemory, EndsTheDownloadWithAnErrorAndKeepsTheParts) {
  const OutOfMemoryCase& c = GetParam();
  Serve({1000, 2000, 3000});
  if (c.section) {
    cdn->SetPlaylist("#EXTM3U\n#EXT-X-MAP:URI=\"" + cdn->SegmentUrl(0) + "\"\n" +
                     cdn->DefaultPlaylist().substr(std::string("#EXTM3U\n").size()));
  }
  if (c.reusedPart) {
    cdn->SetFaults(2, GetStatusFault(500));
    Progress progress;
    ASSERT_FALSE(Download("show", 1, progress));
    cdn->SetFaults(2, SegmentFaults{});
  }
  std::shared_ptr<M3u8> m3u8 = Playlist();
  Result<void> done = m3u8->Download(
      scratch.Root(), "show", 1, [](int32_t) { throw std::bad_alloc(); }, scratch.Work());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Is(OutOfMemory())) << done.error().message();
  EXPECT_FALSE(fs::exists(scratch.Path(OutputName("show"))));
  if (c.reusedPart) {
    EXPECT_EQ(ReadFile(Part("show", 0)), cdn->Segment(0));
    EXPECT_EQ(ReadFile(Part("show", 1)), cdn->Segment(1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Download, DownloadOutOfMemory,
    ::testing::Values(OutOfMemoryCase{"in_a_transfer_on_a_worker", false, false},
                      OutOfMemoryCase{"on_a_worker_between_transfers", true, false},
                      OutOfMemoryCase{"on_the_callers_thread", false, true}),
    [](const ::testing::TestParamInfo<OutOfMemoryCase>& row) { return row.param.name; });

TEST_F(DownloadTest, ErrorStatusCreatesNoPart) {
  Serve({1000, 2000});
  cdn->SetFaults(0, GetStatusFault(404));
  Progress progress;
  Result<void> done = Download("show", 1, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "fragment 0: got status code 404");
  EXPECT_FALSE(fs::exists(Part("show", 0)));
  EXPECT_FALSE(fs::exists(scratch.Path(OutputName("show")))) << "no output without every fragment";
  EXPECT_EQ(progress.sum.load(), 0) << "the error page is not counted";
}

struct TransferCase {
  const char* name;
  SegmentFaults::Body body;
  friend void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }
};

class BrokenTransfer : public DownloadTest, public ::testing::WithParamInterface<TransferCase> {};

// A transfer that breaks fails its job with the client's error (no query string in it); the
// parts finished before stay, and the next run fetches only what is missing or stale.
TEST_P(BrokenTransfer, FailsAndTheNextRunResumes) {
  Serve({50000, 60000, 70000, 80000, 90000});
  std::string listing = "#EXTM3U\n";
  for (std::size_t i = 0; i < 5; ++i) {
    listing += "#EXTINF:4,\n" + cdn->SegmentUrl(i) + "?token=secret\n";
  }
  cdn->SetPlaylist(listing + "#EXT-X-ENDLIST\n");
  cdn->SetFaults(2, BodyFault(GetParam().body));

  // A client that gives up on a silent server within seconds, not a minute.
  http::Client impatient(testing::FastFailingOptions());
  Progress first;
  Result<void> done =
      Playlist(impatient)->Download(scratch.Root(), "show", 1, first.Callback(), scratch.Work());
  ASSERT_FALSE(done);
  EXPECT_THAT(done.error().message(), HasSubstr(cdn->SegmentPath(2)));
  EXPECT_THAT(done.error().message(), Not(HasSubstr("secret")));
  EXPECT_FALSE(fs::exists(scratch.Path(OutputName("show"))));
  EXPECT_EQ(ReadFile(Part("show", 1)), cdn->Segment(1));
  EXPECT_LT(fs::file_size(Part("show", 2)), cdn->Segment(2).size());

  cdn->SetFaults(2, SegmentFaults{});
  server.ClearRequests();
  Progress second;
  Result<void> again = Download("show", 1, second);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
  EXPECT_EQ(cdn->Gets(0) + cdn->Gets(1), 0);
  // Unmeasured, a recorded part costs one HEAD; the cut part is not recorded, so not asked about.
  EXPECT_EQ(cdn->Heads(0) + cdn->Heads(1) + cdn->Heads(2), 2);
  EXPECT_EQ(cdn->Gets(2) + cdn->Gets(3) + cdn->Gets(4), 3);
  EXPECT_EQ(second.sum.load(), cdn->TotalSize());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenTransfer,
    ::testing::Values(TransferCase{"connection_dropped", SegmentFaults::Body::kDropMidBody},
                      TransferCase{"short_body", SegmentFaults::Body::kShortBody},
                      TransferCase{"stall", SegmentFaults::Body::kStall}),
    ::testing::PrintToStringParamName());

// After the first error nothing more is taken from the workers; they must still stop (the
// result queue is full and nobody reads it) and Download must come back.
TEST_F(DownloadTest, AnErrorStopsWorkersStillBusy) {
  std::vector<std::size_t> sizes(200, 40000);
  Serve(sizes);
  cdn->SetFaults(5, GetStatusFault(404));
  Progress progress;
  Result<void> done = Download("show", 4, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "fragment 5: got status code 404");
  EXPECT_FALSE(fs::exists(scratch.Path(OutputName("show"))));
}

// The first error ends the download at once: a transfer held by a silent server is cut short
// rather than waited for, and its part stays unrecorded for the next run.
TEST_F(DownloadTest, TheFirstErrorDoesNotWaitForAHeldSegment) {
  Serve({40000, 1000, 1000});
  SegmentFaults held = BodyFault(SegmentFaults::Body::kStall, 30);
  held.stallAfterBytes = 1000;
  cdn->SetFaults(0, held);
  cdn->SetFaults(2, GetStatusFault(404));
  Progress progress;
  const auto start = std::chrono::steady_clock::now();
  Result<void> done = Download("show", 3, progress);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "fragment 2: got status code 404");
  EXPECT_LT(took, std::chrono::seconds(2));
}

// A stop request (an interrupted run) ends the download promptly with a cancelled error; the
// parts finished so far stay recorded, so the next run fetches only the rest.
TEST_F(DownloadTest, AStopRequestEndsItAndKeepsFinishedParts) {
  Serve({1000, 40000, 1000});
  SegmentFaults held = BodyFault(SegmentFaults::Body::kStall, 30);
  held.stallAfterBytes = 1000;
  cdn->SetFaults(1, held);
  std::stop_source stop;
  Progress progress;
  std::shared_ptr<M3u8> m3u8 = Playlist();
  std::thread stopper([&] {
    // Once the first part is in and the second is under way (its first bytes come at once,
    // then the server holds the rest).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (progress.sum.load() < 1000 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  Result<void> done = m3u8->Download(scratch.Root(), "show", 1, progress.Callback(), scratch.Work(),
                                     stop.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  stopper.join();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().Is(Cancelled())) << done.error().message();
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(scratch.Path(OutputName("show"))));

  cdn->SetFaults(1, SegmentFaults{});
  server.ClearRequests();
  Progress again;
  ASSERT_TRUE(Download("show", 1, again));
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
  EXPECT_EQ(cdn->Gets(0), 0) << "the finished part is reused";
  EXPECT_EQ(cdn->Gets(1), 1) << "the cut-short part is fetched again";
}

// Appending a part can fail (a full disk); the download then fails and says where the join so
// far is kept, and the next run, with room, continues it without fetching anything.
TEST_F(DownloadTest, AJoinFailureKeepsTheJoinAndTheNextRunContinuesIt) {
  Serve({1000, 1000, 1000, 1000, 1000});
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  // Parts fit under the limit; the output reaches it during the third part.
  struct rlimit small = saved;
  small.rlim_cur = 2500;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Progress progress;
  Result<void> done = Download("show", 2, progress);
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);

  ASSERT_FALSE(done);
  const std::string temporary = scratch.Path(TemporaryName("show"));
  EXPECT_THAT(done.error().message(), HasSubstr("File too large"));
  EXPECT_THAT(done.error().message(),
              HasSubstr("what was joined stays in " + temporary + "; run again to continue"));
  EXPECT_EQ(WorkFiles(), (std::vector<std::string>{PartName("show", 2), PartName("show", 3),
                                                   PartName("show", 4), RecordName("show")}));
  EXPECT_EQ(ReadFile(Part("show", 2)), cdn->Segment(2));
  EXPECT_FALSE(fs::exists(scratch.Path(OutputName("show"))))
      << "a half-joined output never appears";
  EXPECT_EQ(testing::FilesIn(scratch.Root()),
            (std::vector<std::string>{TemporaryName("show"), "work"}));

  server.ClearRequests();
  Progress again;
  Result<void> rerun = Download("show", 2, again);
  ASSERT_TRUE(rerun) << rerun.error().message();
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
  EXPECT_EQ(cdn->TotalGets(), 0);
  EXPECT_EQ(again.sum.load(), cdn->TotalSize()) << "what was joined counts as reused";
  EXPECT_EQ(testing::FilesIn(scratch.Root()),
            (std::vector<std::string>{OutputName("show"), "work"}));
  EXPECT_TRUE(WorkFiles().empty());
}

// The output's directory is checked before the first segment is fetched, so a user does not
// wait for a whole download to learn that it cannot be saved.
TEST_F(DownloadTest, AnOutputThatCannotBeWrittenFailsBeforeAnyFetch) {
  Serve({1000, 1000});
  fs::create_directory(scratch.Path(OutputName("show")));
  Progress progress;
  Result<void> done = Download("show", 2, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "cannot write " + OutputName("show") + ": it is a directory");
  EXPECT_EQ(cdn->TotalGets(), 0);
  EXPECT_TRUE(WorkFiles().empty());
}

// Parts are closed as soon as they are written and opened one at a time by the join, so a
// long playlist needs no descriptor per fragment.
TEST_F(DownloadTest, ThousandsOfFragmentsUnderALowDescriptorLimit) {
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < 3000; ++i) sizes.push_back(50 + i % 200);
  Serve(sizes);
  Progress progress;
  Result<void> done = DownloadUnderFileLimit(*Playlist(), "long", 16, progress, 256);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("long"))) == cdn->Joined());
  EXPECT_EQ(progress.sum.load(), cdn->TotalSize());
}

TEST_F(DownloadTest, ANameWithASlashIsRefused) {
  Serve({10});
  Progress progress;
  Result<void> done = Download("../escape", 1, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "output name \"../escape\" must not contain \"/\"");
  EXPECT_EQ(cdn->TotalGets(), 0);
}

// The working directory is ours alone. Anything else at its name is refused before a single
// byte is written, so nobody can point our writes at their choice of file.
struct WorkDirCase {
  const char* name;
  std::function<void(const std::string& work, const std::string& elsewhere)> plant;
  const char* error;  // the text after "working directory <path> "
  friend void PrintTo(const WorkDirCase& c, std::ostream* os) { *os << c.name; }
};

class WorkDirRefusal : public DownloadTest, public ::testing::WithParamInterface<WorkDirCase> {};

TEST_P(WorkDirRefusal, RefusesWithoutWriting) {
  const WorkDirCase& c = GetParam();
  std::string elsewhere = scratch.Path("elsewhere");
  fs::create_directory(elsewhere);
  c.plant(scratch.Work(), elsewhere);
  Serve({100, 200});
  Progress progress;
  Result<void> done = Download("show", 2, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "working directory " + scratch.Work() + " " + c.error);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(cdn->TotalGets(), 0);
  EXPECT_FALSE(fs::exists(scratch.Path(OutputName("show"))));
}

INSTANTIATE_TEST_SUITE_P(
    Plants, WorkDirRefusal,
    ::testing::Values(
        WorkDirCase{"symbolic_link",
                    [](const std::string& work, const std::string& elsewhere) {
                      fs::permissions(elsewhere, fs::perms::owner_all);
                      fs::create_directory_symlink(elsewhere, work);
                    },
                    "is a symbolic link"},
        WorkDirCase{"regular_file",
                    [](const std::string& work, const std::string&) { WriteFile(work, "x"); },
                    "is not a directory"},
        WorkDirCase{"open_to_others",
                    [](const std::string& work, const std::string&) {
                      fs::create_directory(work);
                      fs::permissions(work, fs::perms::owner_all | fs::perms::others_exec |
                                                fs::perms::others_read);
                    },
                    "is open to other users (mode 0705)"},
        WorkDirCase{"open_to_group",
                    [](const std::string& work, const std::string&) {
                      fs::create_directory(work);
                      fs::permissions(work, fs::perms::owner_all | fs::perms::group_write);
                    },
                    "is open to other users (mode 0720)"}),
    ::testing::PrintToStringParamName());

TEST_F(DownloadTest, RefusesAWorkingDirectoryOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory away";
  fs::create_directory(scratch.Work());
  fs::permissions(scratch.Work(), fs::perms::owner_all);
  ASSERT_EQ(chown(scratch.Work().c_str(), 65534, 65534), 0);
  Serve({100});
  Progress progress;
  Result<void> done = Download("show", 1, progress);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "working directory " + scratch.Work() + " belongs to another user");
}

TEST_F(DownloadTest, CreatesTheWorkingDirectoryPrivateAndKeepsIt) {
  Serve({100});
  Progress progress;
  ASSERT_TRUE(Download("show", 1, progress));
  struct stat st {};
  ASSERT_EQ(lstat(scratch.Work().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(Download("show", 1, progress)) << "an existing private directory is used as is";
}

// Whatever is planted where a part goes is replaced, never opened: a link is not followed, a
// FIFO does not block the worker, and a hard link's other name keeps its contents.
struct PlantCase {
  const char* name;
  std::function<void(const std::string& part, const std::string& victim)> plant;
  friend void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }
};

class PlantedPart : public DownloadTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedPart, IsReplacedAndTheVictimKept) {
  Serve({100, 200});
  fs::create_directory(scratch.Work());
  fs::permissions(scratch.Work(), fs::perms::owner_all);
  std::string victim = scratch.Path("victim");
  // As long as the segment, so a size check alone would take it for the part.
  const std::string precious(200, 'p');
  WriteFile(victim, precious);
  GetParam().plant(Part("show", 1), victim);

  Progress progress;
  Result<void> done = Download("show", 1, progress);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(scratch.Path(OutputName("show"))) == cdn->Joined());
  EXPECT_EQ(ReadFile(victim), precious);
}

INSTANTIATE_TEST_SUITE_P(
    Plants, PlantedPart,
    ::testing::Values(PlantCase{"symbolic_link",
                                [](const std::string& part, const std::string& victim) {
                                  fs::create_symlink(victim, part);
                                }},
                      PlantCase{"hard_link",
                                [](const std::string& part, const std::string& victim) {
                                  fs::create_hard_link(victim, part);
                                }},
                      PlantCase{"fifo",
                                [](const std::string& part, const std::string&) {
                                  ASSERT_EQ(mkfifo(part.c_str(), 0600), 0);
                                }}),
    ::testing::PrintToStringParamName());

// The thread count is the user's; where the system cannot give that many threads (a process
// or memory limit), the download goes on with the workers it got, or fails with an error when
// it got none, instead of ending the program.
TEST(DownloadWorkers, ThreadsThatCannotStartDoNotEndTheProgram) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exits with 0 when Download returned an error that starts with want.
  auto downloadUnderLimit = [](std::size_t headroom, const std::string& want) {
    int code = 2;
    {
      ScratchDir scratch;
      http::Client client{PlainClientOptions()};
      std::vector<std::shared_ptr<fragment>> frags;
      for (int i = 0; i < 200; ++i) {
        // Nothing listens there: every worker that starts fails its first job at once.
        frags.push_back(std::make_shared<fragment>(
            fragment{1, "http://127.0.0.1:1/seg" + std::to_string(i) + ".ts"}));
      }
      M3u8 m3u8(client, std::move(frags));
      long pages = 0;
      std::ifstream("/proc/self/statm") >> pages;
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max =
          static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
      if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
      Result<void> done = m3u8.Download(
          scratch.Root(), "show", 200, [](int32_t) {}, scratch.Work());
      code = !done && done.error().message().starts_with(want) ? 0 : 1;
    }
    std::_Exit(code);
  };
  // Address space for a few thread stacks, not for 200 of them: the workers that started
  // meet the dead address.
  EXPECT_EXIT(downloadUnderLimit(64u << 20, "GET "), ::testing::ExitedWithCode(0), "");
  // Not even for one.
  EXPECT_EXIT(downloadUnderLimit(1u << 20, "cannot start a download worker: "),
              ::testing::ExitedWithCode(0), "");
}

struct TempDirCase {
  const char* name;
  const char* tmpdir;  // nullptr: unset
  const char* want;
  friend void PrintTo(const TempDirCase& c, std::ostream* os) { *os << c.name; }
};

class TempDir : public ::testing::TestWithParam<TempDirCase> {};

// tempDir() is fixed on first use, so each case runs in a fresh process.
TEST_P(TempDir, FollowsTmpdir) {
  const TempDirCase& c = GetParam();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (c.tmpdir) {
          setenv("TMPDIR", c.tmpdir, 1);
        } else {
          unsetenv("TMPDIR");
        }
        std::_Exit(tempDir() == c.want ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Environment, TempDir,
                         ::testing::Values(TempDirCase{"unset", nullptr, "/tmp/.brelvantis-ripper"},
                                           TempDirCase{"empty", "", "/tmp/.brelvantis-ripper"},
                                           TempDirCase{"set", "/var/scratch",
                                                       "/var/scratch/.brelvantis-ripper"},
                                           TempDirCase{"trailing_slashes", "/var/scratch//",
                                                       "/var/scratch/.brelvantis-ripper"},
                                           TempDirCase{"root", "/", "/.brelvantis-ripper"}),
                         ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::engine
