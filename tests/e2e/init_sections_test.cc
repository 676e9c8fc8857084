// SPDX-License-Identifier: MIT
// Initialisation sections as the built program holds them, on ffmpeg's fMP4 stream 5110 (two
// packagings whose sections are over a MiB each): a playlist that moves between sections
// fetches and holds each distinct one once, the sections together are bounded, and a run that
// runs out of memory ends with a fatal line and keeps its parts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/hls_site.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

using ::testing::IsEmpty;

constexpr const char* kShow = "sections-show";
constexpr const char* kVideo = "5110";
constexpr int kSegments = 80;  // per packaging
// What all sections of a stream may hold together.
constexpr int64_t kMaxSectionsBytes = 67108864;
// Address spaces a run is held to (the debug build needs some 50 MiB to start a download):
// room for the program and a few sections of a MiB, far from the 160 that one section per tag
// of the alternating playlist would be; and room for the program but not for 60 sections.
constexpr int64_t kRoomForAFewSections = int64_t{160} << 20;
constexpr int64_t kNoRoomForSixtySections = int64_t{64} << 20;

std::string segmentFile(char packaging, int index) {
  char name[32];
  std::snprintf(name, sizeof name, "5110-%c-%03d.m4s", packaging, index);
  return name;
}
std::string sectionFile(char packaging) { return std::string("5110-") + packaging + "-init.mp4"; }

// One episode each, numbered from 1 in this order.
struct sectionEpisode {
  const char* slug;
  const char* id;
};
const std::vector<sectionEpisode> kEpisodes{
    // 160 segments, a's and b's in turn, each after its own packaging's section.
    {"alternating", "6301"},
    // a's segments, each after a section of its own: a's section under another address.
    {"many-sections", "6302"},
    // 60 of a's segments, each after a section of its own (60 MiB), and a last one the CDN
    // does not have.
    {"sections-and-a-lost-segment", "6303"},
};

std::string outputName(const std::string& slug) {
  for (std::size_t i = 0; i < kEpisodes.size(); ++i) {
    if (kEpisodes[i].slug == slug) {
      return "s1e" + std::to_string(i + 1) + " - " + slug + " [SD][sub].mp4.ts";
    }
  }
  ADD_FAILURE() << "no episode " << slug;
  return "";
}

// A media playlist of ffmpeg's pieces: each segment after the section it needs.
struct piece {
  std::string section;  // its address
  std::string segment;
};
std::string playlist(const std::vector<piece>& pieces) {
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  for (const piece& p : pieces) {
    text += "#EXT-X-DISCONTINUITY\n#EXT-X-MAP:URI=\"" + p.section + "\"\n";
    text += "#EXTINF:1.000000,\n" + p.segment + "\n";
  }
  return text + "#EXT-X-ENDLIST\n";
}

std::vector<piece> alternating() {
  std::vector<piece> pieces;
  for (int i = 0; i < kSegments; ++i) {
    for (char packaging : {'a', 'b'}) {
      pieces.push_back(
          {CdnUrl(kVideo, sectionFile(packaging)), CdnUrl(kVideo, segmentFile(packaging, i))});
    }
  }
  return pieces;
}

// a's first count segments, each after a's section under an address of its own.
std::vector<piece> ownSections(int count) {
  std::vector<piece> pieces;
  for (int i = 0; i < count; ++i) {
    pieces.push_back({CdnUrl(kVideo, sectionFile('a')) + "?copy=" + std::to_string(i),
                      CdnUrl(kVideo, segmentFile('a', i))});
  }
  return pieces;
}

class sectionSite : public DemoSite {
 public:
  sectionSite() : DemoSite(scenario()) {
    servePlaylist("6301", playlist(alternating()));
    servePlaylist("6302", playlist(ownSections(kSegments)));
    std::vector<piece> lost = ownSections(60);
    lost.push_back({lost.back().section, CdnUrl("6303", "lost.m4s")});
    servePlaylist("6303", playlist(lost));
  }

  // Runs the program held to an address space of limit bytes, as prlimit sets it. Under
  // AddressSanitizer, which reserves terabytes of address space, without a limit.
  ProcessResult RunLimited(const Sandbox& box, const std::vector<std::string>& args,
                           int64_t limit) const {
#if defined(__SANITIZE_ADDRESS__)
    (void)limit;
    return Run(box, args);
#else
    std::vector<std::string> limited{"--as=" + std::to_string(limit), "--", BRELVANTIS_BIN};
    limited.insert(limited.end(), args.begin(), args.end());
    return RunBinary(BRELVANTIS_PRLIMIT_BIN, limited, Options(box));
#endif
  }

 private:
  static DemoScenario scenario() {
    DemoScenario s = E2eScenario();
    DemoShow show;
    show.slug = kShow;
    show.id = 4646;
    show.title = "Sections";
    show.description = "Playlists that move between large initialisation sections.";
    int number = 0;
    for (const sectionEpisode& e : kEpisodes) {
      show.episodes.push_back({e.slug,
                               1,
                               std::to_string(++number),
                               e.slug,
                               {DemoVideo{.language = "sub", .id = e.id}}});
    }
    s.shows.push_back(show);
    return s;
  }

  void servePlaylist(const std::string& id, const std::string& body) {
    for (int32_t bitrate : {750, 1500}) {
      server.On("GET", CdnPath(id, PlaylistName(id, bitrate)),
                [body](const SeenRequest&, httplib::Response& res) {
                  res.set_content(body, "application/vnd.apple.mpegurl");
                });
    }
  }
};

// What the output of a playlist of pieces holds: each section where the segment before needed
// another, then the segment.
std::string joined(const std::vector<piece>& pieces) {
  std::string out;
  std::string last;
  const std::string prefix = CdnUrl(kVideo, "");
  auto file = [&](const std::string& url) {
    std::string name = url.substr(prefix.size());
    return StreamFile(kVideo, name.substr(0, name.find('?')));
  };
  for (const piece& p : pieces) {
    if (p.section != last) out += file(p.section);
    last = p.section;
    out += file(p.segment);
  }
  return out;
}

// The sections of a playlist that moves between two at every segment are fetched once each and
// held once each: a run that held one per tag needed 160 of them in memory, and died for want
// of it.
TEST(InitSections, APlaylistMovingBetweenTwoFetchesAndHoldsEachOnce) {
  sectionSite site;
  Sandbox box;
  const ProcessResult run = site.RunLimited(
      box, {"download", "-threads", "1", kShow, "alternating"}, kRoomForAFewSections);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (char packaging : {'a', 'b'}) {
    EXPECT_EQ(site.Gets(CdnPath(kVideo, sectionFile(packaging))), 1) << packaging;
    EXPECT_EQ(site.Heads(CdnPath(kVideo, sectionFile(packaging))), 1) << packaging;
  }
  EXPECT_TRUE(ReadFile(box.Work() / outputName("alternating")) == joined(alternating()));
}

// Sections are held in memory for the whole join: more than 64 MiB of them together is refused
// once their lengths are measured, before any of them or any segment is fetched.
TEST(InitSections, MoreThan64MiBOfSectionsEndsTheSizePass) {
  sectionSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", kShow, "many-sections"});
  EXPECT_EQ(run.status, 1);
  const int64_t total =
      static_cast<int64_t>(StreamFile(kVideo, sectionFile('a')).size()) * kSegments;
  ASSERT_GT(total, kMaxSectionsBytes);
  EXPECT_EQ(FatalMessage(run.err), "get total size: initialisation sections total " +
                                       std::to_string(total) + " bytes, more than " +
                                       std::to_string(kMaxSectionsBytes))
      << run.err;
  EXPECT_EQ(site.Gets(CdnPath(kVideo, sectionFile('a'))), 0);
  for (int i = 0; i < kSegments; ++i) {
    EXPECT_EQ(site.Gets(CdnPath(kVideo, segmentFile('a', i))), 0) << i;
  }
  EXPECT_THAT(Sandbox::Files(box.Work()), IsEmpty());
}

// A run that runs out of memory (here: 60 MiB of sections in an address space that has no room
// for them) ends with one fatal line and status 1, and the parts of the run before it stay for
// the next.
TEST(InitSections, RunningOutOfMemoryEndsTheRunAndKeepsTheParts) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit allows, and "
                  "ends the process itself when an allocation fails";
#endif
  sectionSite site;
  Sandbox box;
  const std::vector<std::string> args{"download", "-threads", "1", kShow,
                                      "sections-and-a-lost-segment"};
  const ProcessResult first = site.Run(box, args);
  ASSERT_EQ(first.status, 1) << first.err;
  const std::vector<std::string> parts = Sandbox::Files(box.PartDir());
  ASSERT_GE(parts.size(), 60u);

  const ProcessResult run = site.RunLimited(box, args, kNoRoomForSixtySections);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(FatalMessage(run.err), "download: out of memory") << run.err;
  EXPECT_EQ(Sandbox::Files(box.PartDir()), parts);
  EXPECT_FALSE(std::filesystem::exists(box.Work() / outputName("sections-and-a-lost-segment")));
}

}  // namespace
}  // namespace brelvantis::testing
