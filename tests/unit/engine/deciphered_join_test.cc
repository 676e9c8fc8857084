// SPDX-License-Identifier: MIT
// A stream under keys and with initialisation sections, across runs: the parts hold the
// ciphertext as fetched, the join deciphers them and writes each section before the fragments
// that need it, and a join that a kill or a stop cut short is continued to the same bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/init_sections.h"
#include "unit/engine/cipher_fixture.h"
#include "unit/engine/download_fixture.h"

namespace brelvantis::engine {
namespace {

using brelvantis::testing::SeenRequest;
using testing::DownloadTest;
using testing::EncryptAes128Cbc;
using testing::FilesIn;
using testing::OutputName;
using testing::PartName;
using testing::Progress;
using testing::ReadFile;
using testing::Restore;
using testing::Snapshot;
using testing::TemporaryName;
using testing::WriteFile;
namespace fs = std::filesystem;

AesBlock block(std::string_view bytes) {
  AesBlock out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

const AesBlock kKeyA = block("0123456789abcdef");
const AesBlock kKeyB = block("fedcba9876543210");
const AesBlock kIvA = block("iv of key A 0001");
constexpr int64_t kMediaSequence = 3;
constexpr std::size_t kFragments = 6;

// Fragments 0 and 1 under key A with its IV, 2 and 3 under key B without one (so with their
// media sequence numbers), 4 and 5 clear. The first section, under key A, goes before
// fragments 0 to 4; a second, clear one before 5. Every clear length differs from the next by
// a few bytes, so that each ciphertext ends in another padding; fragments 0 (under a key) and 4
// (clear) are longer than the join reads at a time, 1 MiB.
class DecipheredJoinTest : public DownloadTest {
 protected:
  void SetUp() override {
    for (std::size_t i = 0; i < kFragments; ++i) {
      const std::size_t pieces = i % 4 == 0 ? std::size_t{5} << 19 : 0;
      clear_.push_back(std::string(pieces + 20000 + 7 * i, static_cast<char>('a' + i)));
    }
    const std::string firstSection = "first section: ftyp, moov";
    const std::string secondSection = "second section, clear";
    serve("key-a", std::string(kKeyA.begin(), kKeyA.end()));
    serve("key-b", std::string(kKeyB.begin(), kKeyB.end()));
    serve("init-1.mp4", EncryptAes128Cbc(firstSection, kKeyA, kIvA));
    serve("init-2.mp4", secondSection);
    for (std::size_t i = 0; i < kFragments; ++i) {
      std::string body = clear_[i];
      if (i < 2) body = EncryptAes128Cbc(body, kKeyA, kIvA);
      if (i == 2 || i == 3) {
        body = EncryptAes128Cbc(body, kKeyB,
                                IvFromMediaSequence(static_cast<uint64_t>(kMediaSequence) + i));
      }
      serve("seg" + std::to_string(i) + ".m4s", body);
    }
    std::string playlist =
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
        std::to_string(kMediaSequence) + "\n#EXT-X-KEY:METHOD=AES-128,URI=\"key-a\",IV=0x" +
        hex(kIvA) + "\n#EXT-X-MAP:URI=\"init-1.mp4\"\n";
    for (std::size_t i = 0; i < kFragments; ++i) {
      if (i == 2) playlist += "#EXT-X-KEY:METHOD=AES-128,URI=\"key-b\"\n";
      if (i == 4) playlist += "#EXT-X-KEY:METHOD=NONE\n";
      if (i == 5) playlist += "#EXT-X-MAP:URI=\"init-2.mp4\"\n";
      playlist += "#EXTINF:1,\nseg" + std::to_string(i) + ".m4s\n";
    }
    serve("index.m3u8", playlist + "#EXT-X-ENDLIST\n");
    want_ = firstSection;
    for (std::size_t i = 0; i < kFragments; ++i) {
      if (i == 5) want_ += secondSection;
      want_ += clear_[i];
    }
  }

  std::shared_ptr<M3u8> measured() {
    Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/s/index.m3u8");
    if (!m3u8) throw std::runtime_error(m3u8.error().message());
    if (Result<int64_t> total = (*m3u8)->GetTotalSize(); !total) {
      throw std::runtime_error(total.error().message());
    }
    return *m3u8;
  }
  Result<void> run(M3u8& m3u8, Progress& progress, std::stop_token stop = {}) {
    return m3u8.Download(scratch.Root(), "show", 2, progress.Callback(), scratch.Work(),
                         std::move(stop));
  }
  Result<void> run(M3u8& m3u8, std::stop_token stop = {}) {
    Progress progress;
    return run(m3u8, progress, std::move(stop));
  }
  int segmentGets() const {
    int n = 0;
    for (std::size_t i = 0; i < kFragments; ++i) n += server.Count("GET", segmentPath(i));
    return n;
  }
  static std::string segmentPath(std::size_t i) { return "/s/seg" + std::to_string(i) + ".m4s"; }
  std::string output() const { return scratch.Path(OutputName("show")); }
  std::string temporary() const { return scratch.Path(TemporaryName("show")); }
  const std::string& want() const { return want_; }

 private:
  void serve(const std::string& name, std::string body) {
    server.On("GET", "/s/" + name, [body](const SeenRequest&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  }
  static std::string hex(const AesBlock& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) out.append(1, kDigits[b >> 4]).append(1, kDigits[b & 15]);
    return out;
  }

  std::vector<std::string> clear_;
  std::string want_;
};

TEST_F(DecipheredJoinTest, TheOutputIsTheClearStreamWithEachSectionBeforeItsFragments) {
  std::shared_ptr<M3u8> m3u8 = measured();
  Progress progress;
  Result<void> done = run(*m3u8, progress);
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(output()) == want());
  // What was fetched, ciphertext and sections included: the total the progress line shows.
  EXPECT_EQ(progress.sum.load(), m3u8->totalSize);
  EXPECT_TRUE(WorkFiles().empty()) << ::testing::PrintToString(WorkFiles());
}

// Killed (as the disk is at that instant) once the join has appended fragment `at`, the next
// run continues the join after it: the same bytes, no segment fetched again.
TEST_F(DecipheredJoinTest, AJoinKilledAnywhereIsContinuedToTheSameBytes) {
  for (int32_t at : {0, 2, 3, 4}) {
    SCOPED_TRACE("killed after fragment " + std::to_string(at));
    for (const auto& entry : fs::directory_iterator(scratch.Root())) fs::remove_all(entry.path());
    const fs::path kept = scratch.Path("kept");
    std::shared_ptr<M3u8> first = measured();
    first->onPartJoined = [&](int32_t index) {
      if (index == at) Snapshot(scratch.Root(), kept);
    };
    ASSERT_TRUE(run(*first));
    Restore(kept, scratch.Root());
    fs::remove_all(kept);
    ASSERT_TRUE(fs::exists(temporary()));

    server.ClearRequests();
    std::shared_ptr<M3u8> second = measured();
    std::vector<int32_t> appended;
    second->onPartJoined = [&](int32_t index) { appended.push_back(index); };
    Result<void> done = run(*second);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_TRUE(ReadFile(output()) == want());
    EXPECT_EQ(segmentGets(), 0);
    ASSERT_FALSE(appended.empty());
    EXPECT_EQ(appended.front(), at + 1);
  }
}

// A part whose ciphertext no longer deciphers (damaged on disk after it was recorded) fails
// the join naming it, and is deleted: the next run fetches that segment alone and finishes.
TEST_F(DecipheredJoinTest, APartThatNoLongerDeciphersIsFetchedAgainByTheNextRun) {
  std::stop_source stop;
  std::shared_ptr<M3u8> first = measured();
  first->onPartJoined = [&](int32_t index) {
    if (index == 0) stop.request_stop();
  };
  ASSERT_FALSE(run(*first, stop.get_token()));
  const std::string damaged = scratch.Work() + "/" + PartName("show", 3);
  std::string bytes = ReadFile(damaged);
  bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
  WriteFile(damaged, bytes);

  server.ClearRequests();
  Result<void> failed = run(*measured());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("fragment 3: AES-128: bad padding", 0), 0u)
      << failed.error().message();
  EXPECT_FALSE(fs::exists(damaged));
  EXPECT_EQ(segmentGets(), 0);

  server.ClearRequests();
  Result<void> done = run(*measured());
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(ReadFile(output()) == want());
  EXPECT_EQ(segmentGets(), 1);
  EXPECT_EQ(server.Count("GET", segmentPath(3)), 1);
}

// No version that kept no record ever wrote a part under a key, so a keyed part left without
// any record holds nothing this run can vouch for: its size says nothing about its key, IV or
// content. Taken on its size alone, it is recorded under this run's key and joined: another
// ciphertext of the same length under the same key comes out as wrong bytes reported as
// success, and bytes under another key fail the join one part per run.
TEST_F(DecipheredJoinTest, KeyedPartsLeftWithoutAnyRecordAreNotTakenOnTheirSizeAlone) {
  struct leftPart {
    const char* what;
    std::string (*bytes)(std::size_t length);
  };
  const leftPart cases[] = {
      {"another ciphertext under the same key and IV",
       [](std::size_t length) {
         // 16 bytes of padding, as each of fragments 0 and 1 has under key A here.
         return EncryptAes128Cbc(std::string(length - kAesBlockSize, 'z'), kKeyA, kIvA);
       }},
      {"bytes under no key of this stream",
       [](std::size_t length) {
         return EncryptAes128Cbc(std::string(length - kAesBlockSize, 'y'), kKeyB, kIvA);
       }},
  };
  for (const leftPart& left : cases) {
    SCOPED_TRACE(left.what);
    for (const auto& entry : fs::directory_iterator(scratch.Root())) fs::remove_all(entry.path());
    fs::create_directory(scratch.Work());
    fs::permissions(scratch.Work(), fs::perms::owner_all);
    std::shared_ptr<M3u8> m3u8 = measured();
    for (std::size_t i = 0; i < 2; ++i) {
      const auto length = static_cast<std::size_t>(m3u8->FragSizes()[i]);
      const std::string bytes = left.bytes(length);
      ASSERT_EQ(bytes.size(), length);
      WriteFile(Part("show", i), bytes);
    }
    Result<void> done = run(*m3u8);
    ASSERT_TRUE(done) << done.error().message();
    EXPECT_TRUE(ReadFile(output()) == want());
  }
}

// A section is held in memory whole: one whose reply announces more than kMaxSectionBytes is
// refused rather than read into memory, as one that sends that much without a length is.
TEST_F(DownloadTest, ASectionAnnouncingMoreThanTheLimitIsRefused) {
  const std::string big(static_cast<std::size_t>(kMaxSectionBytes) + 1, 's');
  server.On("GET", "/b/init.mp4", [&big](const SeenRequest&, httplib::Response& res) {
    res.set_content(big, "video/mp4");
  });
  server.On("GET", "/b/seg0.m4s", [](const SeenRequest&, httplib::Response& res) {
    res.set_content("segment", "video/iso.segment");
  });
  server.On("GET", "/b/index.m3u8", [](const SeenRequest&, httplib::Response& res) {
    res.set_content(
        "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n#EXT-X-MAP:URI=\"init.mp4\"\n"
        "#EXTINF:1,\nseg0.m4s\n#EXT-X-ENDLIST\n",
        "application/vnd.apple.mpegurl");
  });
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/b/index.m3u8");
  ASSERT_TRUE(m3u8) << m3u8.error().message();
  Progress progress;
  Result<void> done =
      (*m3u8)->Download(scratch.Root(), "big", 1, progress.Callback(), scratch.Work());
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message().find("initialisation section 0"), std::string::npos)
      << done.error().message();
}

// A download that was not told the sections' lengths still holds no more than
// kMaxSectionsBytes of them: four of 16 MiB fill it, and a fifth is refused, before its body is
// read when its reply announces its length, else as it comes.
class SectionsPastTheirTotal : public DownloadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SectionsPastTheirTotal, AreRefusedAsTheyAreRead) {
  const bool announced = GetParam();
  auto filler =
      std::make_shared<const std::string>(static_cast<std::size_t>(kMaxSectionBytes), 's');
  std::string playlist = "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n";
  for (int i = 0; i < 5; ++i) {
    const std::string name = "init" + std::to_string(i) + ".mp4";
    playlist += "#EXT-X-MAP:URI=\"" + name + "\"\n#EXTINF:1,\nseg.m4s\n";
    server.On("GET", "/b/" + name,
              [filler, last = i == 4, announced](const SeenRequest&, httplib::Response& res) {
                if (!last) return res.set_content(*filler, "video/mp4");
                if (announced) return res.set_content("a fifth section", "video/mp4");
                res.set_chunked_content_provider("video/mp4",
                                                 [](std::size_t offset, httplib::DataSink& sink) {
                                                   if (offset > 0) {
                                                     sink.done();
                                                     return true;
                                                   }
                                                   return sink.write("a fifth section", 15);
                                                 });
              });
  }
  server.On("GET", "/b/seg.m4s", [](const SeenRequest&, httplib::Response& res) {
    res.set_content("segment", "video/iso.segment");
  });
  server.On("GET", "/b/index.m3u8", [playlist](const SeenRequest&, httplib::Response& res) {
    res.set_content(playlist + "#EXT-X-ENDLIST\n", "application/vnd.apple.mpegurl");
  });
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/b/index.m3u8");
  ASSERT_TRUE(m3u8) << m3u8.error().message();
  Progress progress;
  Result<void> done =
      (*m3u8)->Download(scratch.Root(), "big", 1, progress.Callback(), scratch.Work());
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "initialisation sections total more than 67108864 bytes");
  EXPECT_EQ(server.Count("GET", "/b/seg.m4s"), 0);
  EXPECT_FALSE(fs::exists(scratch.Path(OutputName("big"))));
}

INSTANTIATE_TEST_SUITE_P(Download, SectionsPastTheirTotal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& row) {
                           return row.param ? "announced" : "unannounced";
                         });

}  // namespace
}  // namespace brelvantis::engine
