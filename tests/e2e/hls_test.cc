// SPDX-License-Identifier: MIT
// Streams packaged the ways real CDNs package them (encrypted, fMP4, byte ranges, master
// playlists), run as the built program against the replica: each comes out as the episode,
// or ends at a clear error before anything is written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/hls_site.h"
#include "support/child_process.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The saved name of the episode with that slug.
std::string outputName(const std::string& slug) {
  for (std::size_t i = 0; i < kHlsEpisodes.size(); ++i) {
    if (kHlsEpisodes[i].slug == slug) {
      return "s1e" + std::to_string(i + 1) + " - " + slug + " [SD][sub].mp4.ts";
    }
  }
  ADD_FAILURE() << "no episode " << slug;
  return "";
}

// Paths of the files a playlist of the stream directory names, in order, with their bytes:
// segments, and with `tags` true also keys and sections.
std::vector<std::string> namedFiles(const std::string& id, const std::string& playlist, bool tags) {
  std::istringstream lines(StreamFile(id, playlist));
  std::vector<std::string> files;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line.front() != '#') {
      files.push_back(line);
    } else if (tags) {
      std::smatch match;
      if (std::regex_search(line, match, std::regex(R"(URI="([^"]*)\")"))) {
        files.push_back(match[1]);
      }
    }
  }
  return files;
}

// Every segment of a playlist, joined.
std::string joinedSegments(const std::string& id, const std::string& playlist) {
  std::string all;
  for (const std::string& file : namedFiles(id, playlist, false)) all += StreamFile(id, file);
  return all;
}

// The checksum of every decoded frame, by stream, as ffmpeg's framemd5 gives them: what
// must be the same whatever the packaging (timestamps may differ, so they are left out).
std::vector<std::string> frameChecksums(const std::filesystem::path& file) {
  RunOptions options;
  options.timeout = std::chrono::seconds(120);
  const ProcessResult run = RunBinary(
      BRELVANTIS_FFMPEG_BIN, {"-v", "error", "-i", file.string(), "-f", "framemd5", "-"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> sums;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    // "stream, dts, pts, duration, size, hash"
    const std::size_t comma = line.find(',');
    const std::size_t hash = line.rfind(',');
    sums.push_back(line.substr(0, comma) + line.substr(hash));
  }
  return sums;
}

// ---- the "get stream: " step: streams that cannot be read are refused before anything ----

struct RefusalCase {
  const char* name;
  const char* slug;
  std::string message;  // the whole fatal message
  friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class HlsRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(HlsRefusals, EndAtGetStreamWithNothingFetchedOrWritten) {
  const RefusalCase& c = GetParam();
  HlsSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", kHlsShow, c.slug});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(FatalMessage(run.err), c.message) << run.err;
  EXPECT_THAT(run.err, ::testing::Not(HasSubstr("secret")));
  // Not one segment measured or fetched, no file made.
  for (const SeenRequest& req : site.server.Requests()) {
    EXPECT_FALSE(req.path.ends_with(".ts") || req.path.ends_with(".m4s") ||
                 req.path.ends_with(".mp4"))
        << req.method << " " << req.path;
  }
  EXPECT_THAT(Sandbox::Files(box.Work()), IsEmpty());
  EXPECT_THAT(Sandbox::Files(box.Tmp()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Hls, HlsRefusals,
    ::testing::Values(
        RefusalCase{"key_not_found", "key-not-found",
                    "get stream: key " + CdnUrl("6201", "bad.key") + ": got status code 404"},
        RefusalCase{"key_of_15_bytes", "key-15-bytes",
                    "get stream: key " + CdnUrl("6202", "bad.key") + ": got 15 bytes, want 16"},
        RefusalCase{"key_of_17_bytes", "key-17-bytes",
                    "get stream: key " + CdnUrl("6203", "bad.key") + ": got 17 bytes, want 16"},
        RefusalCase{"unknown_method", "sample-aes",
                    "get stream: the stream is encrypted with METHOD \"SAMPLE-AES\", which is not "
                    "supported (only AES-128 is)"},
        RefusalCase{"other_key_format", "other-key-format",
                    "get stream: the stream's key has KEYFORMAT \"com.example.drm\", which is "
                    "not supported (only \"identity\" is)"},
        RefusalCase{"map_under_a_key_without_iv", "map-key-without-iv",
                    "get stream: the stream's initialisation section is encrypted with a key "
                    "that has no IV, which is not supported"},
        // Whatever the CDN answers for a gap's address, it is not the episode.
        RefusalCase{"gaps", "gaps",
                    "get stream: 2 of " +
                        std::to_string(namedFiles("5100", PlaylistName("5100"), false).size()) +
                        " segments are gaps (#EXT-X-GAP)"},
        RefusalCase{"delta_update", "delta-update",
                    "get stream: the playlist is a delta update (#EXT-X-SKIP): segments are left "
                    "out"},
        // The key is in its address: only the scheme may be shown.
        RefusalCase{"data_key", "data-key",
                    "get stream: playlist line 2: #EXT-X-KEY: attribute URI has the scheme "
                    "\"data\", which is not supported (only http and https are)"}),
    ::testing::PrintToStringParamName());

// ---- addresses resolved as RFC 3986 says ----

// Every request the run made for a video's directory, but its playlist's.
std::vector<std::string> requestsUnder(const HlsSite& site, const std::string& id) {
  std::vector<std::string> seen;
  for (const SeenRequest& req : site.server.Requests()) {
    if (req.path.starts_with(CdnPath(id, "")) && !req.path.ends_with(".m3u8")) {
      seen.push_back(req.method + " " + req.path);
    }
  }
  return seen;
}

// Segments and key rooted at the host ("/…", "//host/…", "HTTP://host/…") are the files the
// relative addresses of the same playlist name: fetched once each, deciphered byte for byte.
TEST(HlsAddresses, RootedSegmentAndKeyAddressesComeOutAsTheRelativeOnes) {
  Sandbox relative;
  {
    HlsSite site;
    const ProcessResult run = site.Run(relative, {"download", kHlsShow, "aes-iv"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  HlsSite site;
  Sandbox box;
  const ProcessResult run =
      site.Run(box, {"download", "-threads", "4", kHlsShow, "rooted-addresses"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ReadFile(box.Work() / outputName("rooted-addresses")) ==
              ReadFile(relative.Work() / outputName("aes-iv")));
  for (const std::string& file : namedFiles("5102", PlaylistName("5102"), false)) {
    EXPECT_EQ(site.Gets(CdnPath("5102", file)), 1) << file;
  }
  EXPECT_EQ(site.Gets(CdnPath("5102", "5102-1.key")), 1);
  for (const SeenRequest& req : site.server.Requests()) {
    EXPECT_EQ(req.path.find("//"), std::string::npos) << req.method << " " << req.path;
  }
  EXPECT_THAT(requestsUnder(site, "6212"), IsEmpty());
}

// A playlist that redirects names its segments relative to where it ended up.
TEST(HlsAddresses, ARedirectedPlaylistsSegmentsAreBesideWhereItEndedUp) {
  HlsSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", kHlsShow, "redirected-playlist"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(ReadFile(box.Work() / outputName("redirected-playlist")) ==
              joinedSegments("5100", PlaylistName("5100")));
  EXPECT_EQ(site.Gets(CdnPath("5100", PlaylistName("5100"))), 1);
  EXPECT_THAT(requestsUnder(site, "6213"), IsEmpty());
}

// ---- master playlists ----

struct MasterCase {
  const char* name;
  const char* slug;
  std::string variant;  // the variant playlist downloaded (under 5108), or ""
  std::string message;  // the whole fatal message when variant is ""
  friend void PrintTo(const MasterCase& c, std::ostream* os) { *os << c.name; }
};

class HlsMasters : public ::testing::TestWithParam<MasterCase> {};

TEST_P(HlsMasters, AreFollowedOnceToTheBestVariantWithItsOwnAudio) {
  const MasterCase& c = GetParam();
  HlsSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", kHlsShow, c.slug});
  if (c.variant.empty()) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(FatalMessage(run.err), c.message) << run.err;
    EXPECT_THAT(Sandbox::Files(box.Work()), IsEmpty());
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The variant got the page's authorisation, which the CDN wants for every playlist.
  EXPECT_EQ(site.Gets(CdnPath("5108", c.variant)), 1);
  const std::string saved = ReadFile(box.Work() / outputName(c.slug));
  EXPECT_TRUE(saved == joinedSegments("5108", c.variant)) << saved.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Hls, HlsMasters,
    ::testing::Values(
        MasterCase{"highest_bandwidth", "master", "5108-v1.m3u8", ""},
        MasterCase{"only_separate_audio", "master-separate-audio", "",
                   "get stream: every variant stream of the master playlist takes its audio from "
                   "a separate rendition, which is not supported"},
        MasterCase{"variant_is_a_master", "master-of-masters", "",
                   "get stream: variant stream " + CdnUrl("6210", PlaylistName("6210", 750)) +
                       ": a master playlist itself, which is not supported (only one level is "
                       "followed)"}),
    ::testing::PrintToStringParamName());

// ---- byte ranges ----

struct RangeCase {
  const char* name;
  const char* slug;
  const char* id;
  // What the fatal message says after "<address> bytes 0-<n>", as a pattern; "": success.
  std::string error;
  friend void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }
};

class HlsRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(HlsRanges, OnlyThe206OfTheRangeAskedForIsTaken) {
  const RangeCase& c = GetParam();
  HlsSite site;
  Sandbox box;
  // One worker: the first segment's range is the one that fails.
  const ProcessResult run = site.Run(box, {"download", "-threads", "1", kHlsShow, c.slug});
  if (c.error.empty()) {
    ASSERT_EQ(run.status, 0) << run.err;
    // The ranges cover the one file: no HEAD, one GET each.
    EXPECT_EQ(site.Heads(CdnPath(c.id, "5107.ts")), 0);
    EXPECT_EQ(site.Gets(CdnPath(c.id, "5107.ts")),
              static_cast<int>(namedFiles("5107", PlaylistName("5107"), false).size()));
    EXPECT_TRUE(ReadFile(box.Work() / outputName(c.slug)) == StreamFile("5107", "5107.ts"));
    return;
  }
  EXPECT_EQ(run.status, 1);
  const std::optional<std::string> message = FatalMessage(run.err);
  ASSERT_TRUE(message) << run.err;
  EXPECT_TRUE(std::regex_match(*message, std::regex("download: GET " + CdnUrl(c.id, "5107.ts") +
                                                    R"( bytes 0-\d+)" + c.error)))
      << *message;
  EXPECT_EQ(site.Gets(CdnPath(c.id, "5107.ts")), 1);
  EXPECT_THAT(Sandbox::Files(box.Work()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Hls, HlsRanges,
    ::testing::Values(
        RangeCase{"partial_replies", "byte-ranges", "5107", ""},
        RangeCase{"whole_file_with_200", "range-whole-file", "6207",
                  R"(: got status code 200, not 206 \(the server did not send the range asked )"
                  R"(for\))"},
        RangeCase{"another_range", "range-wrong-content-range", "6208",
                  R"(: got Content-Range "bytes 1-\d+/\d+", want "bytes 0-\d+/<size>")"},
        RangeCase{"short_body", "range-short", "6209", R"(: got \d+ bytes, want \d+)"}),
    ::testing::PrintToStringParamName());

// ---- -mock makes the requests a download would make before its first segment ----

struct MockCase {
  const char* name;
  const char* slug;
  const char* id;
  std::vector<std::string> headed;  // files measured once each
  std::vector<std::string> got;     // files fetched once each (keys)
  friend void PrintTo(const MockCase& c, std::ostream* os) { *os << c.name; }
};

class HlsMock : public ::testing::TestWithParam<MockCase> {};

TEST_P(HlsMock, FetchesKeysAndMeasuresSectionsAndSegmentsAsADownloadWould) {
  const MockCase& c = GetParam();
  HlsSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", "-mock", kHlsShow, c.slug});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string name = outputName(c.slug);
  auto literal = [](const std::string& text) {
    return std::regex_replace(text, std::regex(R"([.*+?^${}()|\[\]\\])"), R"(\$&)");
  };
  const std::regex want(
      literal("Downloading " + std::string(c.slug) + " Season - 1 Episode ") + R"(\d+\n)" +
      literal("Saving to: " + name.substr(0, name.size() - 7) +
              "\n\nReceived mock flag, not downloading...\n\nDownloaded 0 B in ") +
      "(" + kDurationPattern + ")\n");
  EXPECT_TRUE(std::regex_match(run.out, want)) << run.out;
  std::map<std::string, int> heads;
  std::map<std::string, int> gets;
  for (const std::string& file : c.headed) heads[file] = 1;
  for (const std::string& file : c.got) gets[file] = 1;
  for (const std::string& file : namedFiles(c.id, PlaylistName(c.id), true)) {
    EXPECT_EQ(site.Heads(CdnPath(c.id, file)), heads[file]) << file;
    EXPECT_EQ(site.Gets(CdnPath(c.id, file)), gets[file]) << file;
  }
  EXPECT_THAT(Sandbox::Files(box.Work()), IsEmpty());
}

std::vector<std::string> segmentsOf(const std::string& id) {
  return namedFiles(id, PlaylistName(id), false);
}

INSTANTIATE_TEST_SUITE_P(
    Hls, HlsMock,
    ::testing::Values(
        MockCase{"encrypted", "aes-iv", "5102", segmentsOf("5102"), {"5102-1.key"}},
        [] {
          MockCase c{"fmp4_under_a_key", "fmp4-aes", "5106", segmentsOf("5106"), {"5106-1.key"}};
          c.headed.push_back("5106-init.mp4");
          return c;
        }(),
        // A range's length is known: nothing to measure.
        MockCase{"byte_ranges", "byte-ranges", "5107", {}, {}}),
    ::testing::PrintToStringParamName());

// ---- whole downloads: each packaging decodes to the clear stream's frames ----

struct DownloadCase {
  const char* name;
  const char* slug;
  friend void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }
};

class HlsDownloads : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(HlsDownloads, DecodeToTheClearStreamsFrames) {
  const DownloadCase& c = GetParam();
  HlsSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", "-threads", "4", kHlsShow, c.slug});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::ElementsAre(outputName(c.slug)));
  EXPECT_THAT(Sandbox::Files(box.PartDir()), IsEmpty());

  const std::filesystem::path clear = box.root / "clear.ts";
  WriteFile(clear, joinedSegments("5100", PlaylistName("5100")));
  const std::vector<std::string> want = frameChecksums(clear);
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(frameChecksums(box.Work() / outputName(c.slug)), want);
}

INSTANTIATE_TEST_SUITE_P(Hls, HlsDownloads,
                         ::testing::Values(DownloadCase{"clear", "clear"},
                                           DownloadCase{"byte_ranges", "byte-ranges"},
                                           DownloadCase{"aes_iv_by_ffmpeg", "aes-iv-by-ffmpeg"},
                                           DownloadCase{"aes_iv", "aes-iv"},
                                           DownloadCase{"aes_sequence_iv", "aes-sequence-iv"},
                                           DownloadCase{"rotated_keys", "rotated-keys"},
                                           DownloadCase{"fmp4", "fmp4"},
                                           DownloadCase{"fmp4_aes", "fmp4-aes"}),
                         ::testing::PrintToStringParamName());

// A key of the right length that is not the stream's: the first segment fails its job as soon
// as it is in, named, and nothing undeciphered is ever joined.
TEST(HlsDeciphering, ASegmentThatDoesNotDecipherFailsTheDownloadNamingIt) {
  HlsSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", "-threads", "1", kHlsShow, "wrong-key"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err),
            "download: fragment 0: AES-128: bad padding (wrong key or IV, or damaged data)")
      << run.err;
  EXPECT_THAT(Sandbox::Files(box.Work()), IsEmpty());
  EXPECT_THAT(Sandbox::Files(box.PartDir()),
              ::testing::Not(::testing::Contains(outputName("wrong-key") + ".part0")));
}

// Killed once a part is recorded, the next run takes the recorded parts (ciphertext, as
// fetched) as they are and fetches only the others: the file is byte for byte the one an
// uninterrupted run makes.
TEST(HlsDeciphering, AKilledEncryptedDownloadIsFinishedFetchingOnlyTheMissingSegments) {
  const std::string slug = "rotated-keys";
  const std::string id = "5104";
  const std::vector<std::string> segments = namedFiles(id, PlaylistName(id), false);
  Sandbox whole;
  {
    HlsSite site;
    const ProcessResult run = site.Run(whole, {"download", kHlsShow, slug});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  Sandbox box;
  const std::filesystem::path record = box.PartDir() / (outputName(slug) + ".parts");
  {
    HlsSite slowSite(std::chrono::milliseconds(400));
    ChildProcess child = slowSite.Start(box, {"download", "-threads", "1", kHlsShow, slug});
    child.WaitUntil([&] { return !RecordedParts(record).empty(); });
    child.Kill(SIGKILL);
    const ProcessResult killed = child.Wait();
    ASSERT_EQ(killed.termSignal, SIGKILL) << killed.out << killed.err;
  }
  const std::vector<std::size_t> leftOver = RecordedParts(record);
  ASSERT_FALSE(leftOver.empty());
  ASSERT_LT(leftOver.size(), segments.size());

  HlsSite site;
  const ProcessResult run = site.Run(box, {"download", "-threads", "4", kHlsShow, slug});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(ReadFile(box.Work() / outputName(slug)) == ReadFile(whole.Work() / outputName(slug)));
  int fetched = 0;
  for (const std::string& segment : segments) fetched += site.Gets(CdnPath(id, segment));
  for (std::size_t i : leftOver) EXPECT_EQ(site.Gets(CdnPath(id, segments[i])), 0) << i;
  EXPECT_EQ(fetched, static_cast<int>(segments.size() - leftOver.size()));
  EXPECT_THAT(Sandbox::Files(box.PartDir()), IsEmpty());
}

}  // namespace
}  // namespace brelvantis::testing
