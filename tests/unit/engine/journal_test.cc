// SPDX-License-Identifier: MIT
// The part record as a journal: what a record left on disk vouches for, how a segment is told
// apart from another, and a join that a kill, a stop or a full disk cut short being finished by
// the next run without fetching anything again or leaving anything behind.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/segment_identity.h"
#include "unit/engine/download_fixture.h"

namespace brelvantis::engine {
namespace {

namespace fs = std::filesystem;
using brelvantis::testing::CdnReplica;
using brelvantis::testing::GetStatusFault;
using brelvantis::testing::SeenRequest;
using testing::DownloadTest;
using testing::FilesIn;
using testing::OutputName;
using testing::PartName;
using testing::Progress;
using testing::ReadFile;
using testing::RecordName;
using testing::Restore;
using testing::Snapshot;
using testing::TemporaryName;
using testing::WriteFile;

struct IdentityCase {
  const char* name;
  const char* segment;
  const char* authorisation;
  const char* identity;
  friend void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }
};

class SegmentIdentityOf : public ::testing::TestWithParam<IdentityCase> {};

// Only the playlist's own authorisation text, as whole fields, leaves a segment's name: a new
// token names the same segment, a segment's own query names another.
TEST_P(SegmentIdentityOf, DropsOnlyThePlaylistsAuthorisation) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(SegmentIdentity(c.segment, c.authorisation), c.identity);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SegmentIdentityOf,
    ::testing::Values(
        IdentityCase{"no_authorisation", "http://c/s.ts?v=a", "", "http://c/s.ts?v=a"},
        IdentityCase{"no_query", "http://c/s.ts", "t=1", "http://c/s.ts"},
        IdentityCase{"whole_query", "http://c/s.ts?t=1", "t=1", "http://c/s.ts"},
        IdentityCase{"first_field", "http://c/s.ts?t=1&n=2", "t=1", "http://c/s.ts?n=2"},
        IdentityCase{"last_field", "http://c/s.ts?n=2&t=1", "t=1", "http://c/s.ts?n=2"},
        IdentityCase{"middle_field", "http://c/s.ts?a=1&t=1&b=2", "t=1", "http://c/s.ts?a=1&b=2"},
        IdentityCase{"several_fields", "http://c/s.ts?e=9&h=ab&n=1", "e=9&h=ab",
                     "http://c/s.ts?n=1"},
        IdentityCase{"inside_another_field", "http://c/s.ts?st=12", "t=1", "http://c/s.ts?st=12"},
        IdentityCase{"own_query_only", "http://c/s.ts?v=a&n=1", "t=1", "http://c/s.ts?v=a&n=1"},
        IdentityCase{"in_the_path", "http://c/t=1/s.ts", "t=1", "http://c/t=1/s.ts"},
        IdentityCase{"query_ends_at_the_fragment", "http://c/s.ts?n=2&t=1#f", "t=1",
                     "http://c/s.ts?n=2#f"},
        IdentityCase{"whole_query_before_a_fragment", "http://c/s.ts?t=1#f", "t=1",
                     "http://c/s.ts#f"},
        IdentityCase{"in_the_fragment", "http://c/s.ts#a?t=1", "t=1", "http://c/s.ts#a?t=1"}),
    ::testing::PrintToStringParamName());

class JournalTest : public DownloadTest {
 protected:
  void makeWorkDir() {
    fs::create_directory(scratch.Work());
    fs::permissions(scratch.Work(), fs::perms::owner_all);
  }
  // The stream measured first, as the download command does.
  std::shared_ptr<M3u8> measured(const std::string& url) {
    Result<std::shared_ptr<M3u8>> m3u8 = New(client, url);
    if (!m3u8) throw std::runtime_error(m3u8.error().message());
    if (Result<int64_t> total = (*m3u8)->GetTotalSize(); !total) {
      throw std::runtime_error(total.error().message());
    }
    return *m3u8;
  }
  std::shared_ptr<M3u8> measured() { return measured(cdn->PlaylistUrl()); }
  Result<void> run(M3u8& m3u8, std::stop_token stop = {}, int32_t threads = 2) {
    Progress progress;
    return m3u8.Download(scratch.Root(), "show", threads, progress.Callback(), scratch.Work(),
                         std::move(stop));
  }
  std::string output() const { return scratch.Path(OutputName("show")); }
  std::string temporary() const { return scratch.Path(TemporaryName("show")); }
  // Nothing but the output beside it, and nothing left in the working directory.
  void expectOnlyTheOutput() const {
    EXPECT_EQ(FilesIn(scratch.Root()), (std::vector<std::string>{OutputName("show"), "work"}));
    EXPECT_TRUE(WorkFiles().empty()) << ::testing::PrintToString(WorkFiles());
  }
};

// Record lines as this version writes them.
std::string header(const std::string& playlist, std::size_t count) {
  return "brelvantis parts 2 segments=" + std::to_string(count) + " playlist=" + playlist + "\n";
}
std::string partLine(std::size_t index, std::size_t length, const std::string& address) {
  return "part " + std::to_string(index) + " " + std::to_string(length) + " address=" + address +
         "\n";
}

const std::vector<std::size_t> kSizes = {3000, 4000, 5000, 6000};

// What a record says, given the playlist's address and each segment's.
using recordText = std::function<std::string(const std::string& playlist,
                                             const std::function<std::string(std::size_t)>& seg)>;

std::string allParts(const std::function<std::string(std::size_t)>& seg) {
  std::string text;
  for (std::size_t i = 0; i < kSizes.size(); ++i) text += partLine(i, kSizes[i], seg(i));
  return text;
}

struct RecordCase {
  const char* name;
  std::optional<recordText> record;  // nullopt: no record file
  std::set<std::size_t> fetched;     // the segments fetched again; the other parts are reused
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

class RecordOnDisk : public JournalTest, public ::testing::WithParamInterface<RecordCase> {};

// Every part is on disk with the right bytes; only the record decides which are taken. Each
// run ends with the stream, byte for byte, and nothing left of the parts or the record.
TEST_P(RecordOnDisk, VouchesForExactlyItsWholeLines) {
  const RecordCase& c = GetParam();
  Serve(kSizes);
  makeWorkDir();
  for (std::size_t i = 0; i < kSizes.size(); ++i) WriteFile(Part("show", i), cdn->Segment(i));
  if (c.record) {
    WriteFile(scratch.Work() + "/" + RecordName("show"),
              (*c.record)(cdn->PlaylistUrl(), [&](std::size_t i) { return cdn->SegmentUrl(i); }));
  }

  Result<void> done = run(*measured());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(output()) == cdn->Joined());
  for (std::size_t i = 0; i < kSizes.size(); ++i) {
    EXPECT_EQ(cdn->Gets(i), c.fetched.contains(i) ? 1 : 0) << "segment " << i;
  }
  expectOnlyTheOutput();
}

using Seg = std::function<std::string(std::size_t)>;

INSTANTIATE_TEST_SUITE_P(
    Records, RecordOnDisk,
    ::testing::Values(
        RecordCase{"no_record_keeps_the_size_rule", std::nullopt, {}},
        RecordCase{
            "every_part",
            [](const std::string& p, const Seg& seg) { return header(p, 4) + allParts(seg); },
            {}},
        RecordCase{"torn_last_line",
                   [](const std::string& p, const Seg& seg) {
                     std::string text = header(p, 4) + allParts(seg);
                     text.pop_back();
                     return text;
                   },
                   {3}},
        RecordCase{"unknown_header",
                   [](const std::string& p, const Seg& seg) {
                     return "brelvantis parts 3 segments=4 playlist=" + p + "\n" + allParts(seg);
                   },
                   {0, 1, 2, 3}},
        RecordCase{"duplicate_lines",
                   [](const std::string& p, const Seg& seg) {
                     return header(p, 4) + allParts(seg) + allParts(seg);
                   },
                   {}},
        RecordCase{"later_line_for_an_index_wins",
                   [](const std::string& p, const Seg& seg) {
                     return header(p, 4) + allParts(seg) + partLine(1, 4001, seg(1));
                   },
                   {1}},
        RecordCase{"line_for_another_address",
                   [](const std::string& p, const Seg& seg) {
                     return header(p, 4) + partLine(0, 3000, seg(0)) + partLine(1, 4000, seg(1)) +
                            partLine(2, 5000, seg(2) + "?n=2") + partLine(3, 6000, seg(3));
                   },
                   {2}},
        RecordCase{
            "another_playlist",
            [](const std::string& p, const Seg& seg) { return header(p + "x", 4) + allParts(seg); },
            {0, 1, 2, 3}},
        RecordCase{
            "another_segment_count",
            [](const std::string& p, const Seg& seg) { return header(p, 5) + allParts(seg); },
            {0, 1, 2, 3}},
        RecordCase{"field_this_version_does_not_know",
                   [](const std::string& p, const Seg& seg) {
                     std::string text = header(p, 4) + allParts(seg);
                     return text.insert(text.find('\n', text.find("part 0")), " key=1");
                   },
                   {0}},
        RecordCase{"old_version",
                   [](const std::string&, const Seg& seg) {
                     std::string text = "brelvantis parts 1\n";
                     for (std::size_t i = 0; i < kSizes.size(); ++i) {
                       text += std::to_string(i) + " " + std::to_string(kSizes[i]) + " " + seg(i) +
                               "\n";
                     }
                     return text;
                   },
                   {}},
        RecordCase{"old_version_line_for_another_address",
                   [](const std::string&, const Seg& seg) {
                     return "brelvantis parts 1\n0 3000 " + seg(0) + "\n1 4000 " + seg(2) +
                            "\n2 5000 " + seg(2) + "\n3 6000 " + seg(3) + "\n";
                   },
                   {1}}),
    ::testing::PrintToStringParamName());

// A new version of the record replaces an old one at the start of a run, keeping what the old
// one vouched for; the old one is read as before only that once.
TEST_F(JournalTest, AnOldRecordIsRewrittenInTheNewFormat) {
  Serve(kSizes);
  cdn->SetFaults(3, GetStatusFault(500));
  makeWorkDir();
  for (std::size_t i = 0; i < 3; ++i) WriteFile(Part("show", i), cdn->Segment(i));
  WriteFile(scratch.Work() + "/" + RecordName("show"),
            "brelvantis parts 1\n0 3000 " + cdn->SegmentUrl(0) + "\n");
  // One worker, so parts 1 and 2 are fetched before segment 3 fails the run.
  ASSERT_FALSE(run(*measured(), {}, 1));
  const std::string record = ReadFile(scratch.Work() + "/" + RecordName("show"));
  EXPECT_TRUE(
      record.starts_with(header(cdn->PlaylistUrl(), 4) + partLine(0, 3000, cdn->SegmentUrl(0))))
      << record;
  EXPECT_EQ(cdn->Gets(0), 0);
  EXPECT_EQ(cdn->Gets(1) + cdn->Gets(2), 2) << "parts the old record did not name";
}

// Segments of one video and another whose addresses differ only in their own query, served
// under one playlist address: the second video never takes the first one's parts, though they
// have the same names and sizes, and the playlist's own token changed between the runs.
TEST_F(JournalTest, SegmentsThatDifferOnlyInTheirQueryAreNotMixed) {
  struct {
    std::mutex mutex;
    std::string playlist;
    bool failFourth = true;
  } state;
  const auto bytesOf = [](const std::string& query) {
    return CdnReplica::Bytes(5000, static_cast<std::uint32_t>(std::hash<std::string>{}(query)));
  };
  server.On("GET", "/q/index.m3u8", [&](const SeenRequest&, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    res.set_content(state.playlist, "application/vnd.apple.mpegurl");
  });
  server.On("GET", "/q/seg.ts", [&](const SeenRequest& req, httplib::Response& res) {
    std::lock_guard lock(state.mutex);
    if (state.failFourth && req.method == "GET" && req.query.ends_with("n=3")) {
      res.status = 500;
      return;
    }
    res.set_content(bytesOf(req.query), "video/mp2t");
  });
  const auto listing = [](const std::string& video) {
    std::string text = "#EXTM3U\n";
    for (int n = 0; n < 4; ++n) {
      text += "#EXTINF:4,\nseg.ts?v=" + video + "&n=" + std::to_string(n) + "\n";
    }
    return text + "#EXT-X-ENDLIST\n";
  };
  const auto joined = [&](const std::string& video) {
    std::string text;
    for (int n = 0; n < 4; ++n) text += bytesOf("v=" + video + "&n=" + std::to_string(n));
    return text;
  };
  state.playlist = listing("a");
  // One worker, so the parts before the failing segment are all finished.
  ASSERT_FALSE(run(*measured(server.Origin() + "/q/index.m3u8?token=one"), {}, 1));
  ASSERT_TRUE(fs::exists(Part("show", 2)));

  {
    std::lock_guard lock(state.mutex);
    state.playlist = listing("b");
    state.failFourth = false;
  }
  server.ClearRequests();
  Result<void> done = run(*measured(server.Origin() + "/q/index.m3u8?token=two"));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(output()) == joined("b"));
  EXPECT_EQ(server.Count("GET", "/q/seg.ts"), 4);
  expectOnlyTheOutput();
}

// Video a fails midway, leaving parts; video b, shorter, succeeds under the same name; video c,
// with a's sizes, must not take a's parts beyond b's end: b's run deletes every part that no
// entry vouches for.
TEST_F(JournalTest, PartsBeyondAShorterPlaylistDoNotOutliveIt) {
  const auto video = [&](const std::string& dir, const std::vector<std::size_t>& sizes,
                         std::uint32_t seed) {
    std::vector<std::string> segments;
    for (std::size_t size : sizes) segments.push_back(CdnReplica::Bytes(size, seed++));
    return std::make_unique<CdnReplica>(server, segments, dir);
  };
  std::unique_ptr<CdnReplica> a = video("/a/", {3000, 4000, 5000, 6000, 7000}, 100);
  std::unique_ptr<CdnReplica> b = video("/b/", {3000, 4000}, 200);
  std::unique_ptr<CdnReplica> c = video("/c/", {3000, 4000, 5000, 6000}, 300);
  a->SetFaults(4, GetStatusFault(500));
  ASSERT_FALSE(run(*measured(a->PlaylistUrl()), {}, 1));
  ASSERT_TRUE(fs::exists(Part("show", 3)));

  ASSERT_TRUE(run(*measured(b->PlaylistUrl())));
  EXPECT_TRUE(ReadFile(output()) == b->Joined());
  expectOnlyTheOutput();

  Result<void> done = run(*measured(c->PlaylistUrl()));
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(output()) == c->Joined());
  EXPECT_EQ(c->TotalGets(), 4);
  expectOnlyTheOutput();
}

// The disk as a run killed in the middle of its join leaves it (taken while the join goes on):
// the next run continues the join from the first part not appended, fetches nothing, and comes
// out byte-identical with nothing else left.
TEST_F(JournalTest, AJoinKilledMidwayIsContinued) {
  std::vector<std::size_t> sizes(8, 20000);
  Serve(sizes);
  const fs::path kept = scratch.Path("kept");
  std::shared_ptr<M3u8> first = measured();
  first->onPartJoined = [&](int32_t index) {
    if (index == 4) Snapshot(scratch.Root(), kept);
  };
  ASSERT_TRUE(run(*first));
  Restore(kept, scratch.Root());
  ASSERT_TRUE(fs::exists(temporary()));

  server.ClearRequests();
  std::shared_ptr<M3u8> second = measured();
  std::vector<int32_t> appended;
  second->onPartJoined = [&](int32_t index) { appended.push_back(index); };
  Result<void> done = run(*second);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(output()) == cdn->Joined());
  EXPECT_EQ(cdn->TotalGets(), 0);
  EXPECT_EQ(appended, (std::vector<int32_t>{5, 6, 7}));
  expectOnlyTheOutput();
}

// A stop during the join (Ctrl-C) ends the run at once as a stop at any other moment does,
// keeping what the record vouches for; stopped again in the next join, and then let run, the
// stream comes out whole without a segment fetched twice.
TEST_F(JournalTest, AJoinStoppedTwiceIsFinishedByTheThirdRun) {
  std::vector<std::size_t> sizes(8, 20000);
  Serve(sizes);
  for (int32_t stopAt : {1, 4}) {
    std::stop_source stop;
    std::shared_ptr<M3u8> m3u8 = measured();
    m3u8->onPartJoined = [&](int32_t index) {
      if (index == stopAt) stop.request_stop();
    };
    Result<void> done = run(*m3u8, stop.get_token());
    ASSERT_FALSE(done) << "stopped at " << stopAt;
    EXPECT_TRUE(done.error().Is(Cancelled())) << done.error().message();
    EXPECT_FALSE(fs::exists(output()));
    EXPECT_EQ(FilesIn(scratch.Root()), (std::vector<std::string>{TemporaryName("show"), "work"}));
    EXPECT_EQ(fs::file_size(temporary()), 20000u * static_cast<std::size_t>(stopAt + 1));
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(cdn->Gets(i), 1) << "segment " << i;

  server.ClearRequests();
  Result<void> done = run(*measured());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(output()) == cdn->Joined());
  EXPECT_EQ(cdn->TotalGets(), 0);
  expectOnlyTheOutput();
}

// What a run may not vouch for beside the output goes: the temporary output of another
// directory's run (its parts are gone, so they are fetched again), and the temporary files
// older versions left; a file that only looks like one stays.
TEST_F(JournalTest, TemporaryOutputsNoRecordVouchesForAreDeleted) {
  Serve(kSizes);
  makeWorkDir();
  const fs::path elsewhere = scratch.Path("elsewhere");
  fs::create_directory(elsewhere);
  const std::string left = (elsewhere / TemporaryName("show")).string();
  WriteFile(left, cdn->Segment(0) + cdn->Segment(1));
  for (std::size_t i = 2; i < kSizes.size(); ++i) WriteFile(Part("show", i), cdn->Segment(i));
  std::string record =
      header(cdn->PlaylistUrl(), 4) + allParts([&](std::size_t i) { return cdn->SegmentUrl(i); });
  record += "output " + left + "\njoined 0 3000\njoined 1 7000\n";
  WriteFile(scratch.Work() + "/" + RecordName("show"), record);
  WriteFile(scratch.Path(OutputName("show") + ".a1b2c3.tmp"), "an older version's join");
  WriteFile(scratch.Path(OutputName("show") + ".notes.tmp"), "the user's own");

  Result<void> done = run(*measured());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(output()) == cdn->Joined());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(cdn->Gets(0) + cdn->Gets(1), 2);
  EXPECT_EQ(cdn->Gets(2) + cdn->Gets(3), 0);
  EXPECT_EQ(FilesIn(scratch.Root()),
            (std::vector<std::string>{"elsewhere", OutputName("show"),
                                      OutputName("show") + ".notes.tmp", "work"}));
  EXPECT_TRUE(WorkFiles().empty());
}

// Beside the output, a temporary output named for another working directory is another run's,
// whose record vouches for it: it is never continued nor deleted. The one name every working
// directory shared before is deleted like the other names older versions left.
TEST_F(JournalTest, TemporaryOutputsOfOtherWorkingDirectoriesStay) {
  Serve(kSizes);
  const std::string otherWork = scratch.Path("other-work");
  const std::string theirs = scratch.Path(testing::TemporaryName(otherWork, "show"));
  ASSERT_NE(testing::TemporaryName(otherWork, "show"), TemporaryName("show"));
  WriteFile(theirs, "another run's join");
  WriteFile(scratch.Path(OutputName("show") + ".partial"), "an older version's join");

  Result<void> done = run(*measured());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(output()) == cdn->Joined());
  EXPECT_EQ(ReadFile(theirs), "another run's join");
  EXPECT_EQ(FilesIn(scratch.Root()),
            (std::vector<std::string>{OutputName("show"), testing::TemporaryName(otherWork, "show"),
                                      "work"}));
}

// The new output takes the permissions of the one it replaces; a new one gets the usual ones.
TEST_F(JournalTest, ReplacingAnOutputKeepsItsMode) {
  Serve({1000, 2000});
  for (mode_t mode : {0600, 0640, 0751}) {
    WriteFile(output(), "an earlier output");
    ASSERT_EQ(chmod(output().c_str(), mode), 0);
    ASSERT_TRUE(run(*measured()));
    struct stat st {};
    ASSERT_EQ(stat(output().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_TRUE(ReadFile(output()) == cdn->Joined());
  }
  fs::remove(output());
  const mode_t mask = umask(022);
  ASSERT_TRUE(run(*measured()));
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(output().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace brelvantis::engine
