// SPDX-License-Identifier: MIT
#pragma once

// What the end-to-end tests of the two commands share: the demo show on a replica that the
// program reaches as its HTTP proxy under the real host names, a fresh working directory and
// TMPDIR per test, and readers for what the program prints.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/cdn_replica.h"
#include "support/child_process.h"
#include "support/demo_scenario.h"
#include "support/files.h"
#include "support/replica_server.h"
#include "support/run_binary.h"

namespace brelvantis::testing {

// The servers the binary was built for.
inline const std::string kBaseUrl = BRELVANTIS_BASE_URL;
inline const std::string kCdnHost = BRELVANTIS_CDN_HOST;
// Made by the build (scripts/make-demo-stream).
inline const std::string kStreamDir = BRELVANTIS_DEMO_STREAM_DIR;

// A directory of its own for one test: "work" is the program's working directory and "tmp" its
// TMPDIR, so the part files of parallel tests never meet. Removed with everything in it.
class Sandbox {
 public:
  Sandbox() : root(dir_.Path()) {
    std::filesystem::create_directory(Work());
    std::filesystem::create_directory(Tmp());
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::filesystem::path Work() const { return root / "work"; }
  std::filesystem::path Tmp() const { return root / "tmp"; }
  // Where the program keeps its part files.
  std::filesystem::path PartDir() const { return Tmp() / ".brelvantis-ripper"; }

  // Names of the files in dir, sorted; empty when dir does not exist.
  static std::vector<std::string> Files(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir dir_{"brelvantis-e2e"};  // before root, which is made from it

 public:
  std::filesystem::path root;
};

// 200 times "é": 400 bytes, more than any file name may hold.
inline std::string LongTitle() {
  std::string title;
  for (int i = 0; i < 200; ++i) title += "\xc3\xa9";
  return title;
}

// A show with one fault per episode, next to the demo show.
inline DemoShow OddShow() {
  DemoShow show;
  show.slug = "odd-show";
  show.id = 4343;
  show.title = "Odd Show";
  show.description = "Episodes that go wrong.";
  show.episodes = {
      {"dub-only", 1, "1", "Dub Only", {DemoVideo{.language = "dub", .id = kDemoDubVideo}}},
      {"no-streams",
       1,
       "2",
       "No Streams",
       {DemoVideo{.language = "sub", .id = kDemoSubVideo, .offersStreams = false}}},
      {"lost-video", 1, "3", "Lost Video", {DemoVideo{.language = "sub", .id = "5999"}}},
      {"unmeasurable", 1, "4", "Unmeasurable", {DemoVideo{.language = "sub", .id = "6001"}}},
      {"broken-segment", 1, "5", "Broken Segment", {DemoVideo{.language = "sub", .id = "6002"}}},
      {"short-segment", 1, "6", "Short Segment", {DemoVideo{.language = "sub", .id = "6003"}}},
      {"empty-stream", 1, "7", "Empty Stream", {DemoVideo{.language = "sub", .id = "6004"}}},
      {"long-line", 1, "8", "Long Line", {DemoVideo{.language = "sub", .id = "6005"}}},
      // A title that tries to drive the terminal, on the real demo video.
      {"control-title",
       1,
       "9",
       "Bell\x07 \x1b]0;pwned\x07Red\x1b[31m Tab\tC1\xc2\x9b.",
       {DemoVideo{.language = "sub", .id = kDemoSubVideo}}},
      // Far longer than a file name may be: 200 two-byte characters.
      {"long-title", 1, "10", LongTitle(), {DemoVideo{.language = "sub", .id = kDemoSubVideo}}},
  };
  return show;
}

// Two episodes numbered 3 whose titles clean to one file name ("Part 1/2" and "Part 12"),
// then one of its own.
inline DemoShow ClashShow() {
  DemoShow show;
  show.slug = "clash-show";
  show.id = 4848;
  show.title = "Clash Show";
  show.description = "Two titles, one file name.";
  show.episodes = {
      {"part-one-of-two", 1, "3", "Part 1/2", DemoSubOnly()},
      {"part-twelve", 1, "3", "Part 12", DemoSubOnly()},
      {"epilogue", 1, "4", "Epilogue", DemoSubOnly()},
  };
  return show;
}

inline DemoShow EmptyShow() {
  DemoShow show;
  show.slug = "empty-show";
  show.id = 4444;
  show.title = "Empty Show";
  show.description = "Nothing here yet.";
  return show;
}

// The demo show, the odd show, the clash show and the empty show, under the host names the
// binary was built for.
inline DemoScenario E2eScenario() {
  DemoScenario scenario;
  scenario.streamDir = kStreamDir;
  scenario.shows = {DemoShowDefinition(), OddShow(), ClashShow(), EmptyShow()};
  scenario.baseUrl = kBaseUrl;
  scenario.cdnHost = kCdnHost;
  return scenario;
}

// The same with every segment paced by segmentDelay (DemoScenario says how), so that a test can
// act on a download in the middle.
inline DemoScenario SlowScenario(std::chrono::milliseconds segmentDelay) {
  DemoScenario scenario = E2eScenario();
  scenario.segmentDelay = segmentDelay;
  return scenario;
}

// The replica with the scenario, plus the CDN faults the odd show's videos 6001 (a segment
// whose length the CDN does not tell) and 6002 (a segment that fails) need.
class DemoSite {
 public:
  explicit DemoSite(const DemoScenario& scenario = E2eScenario()) {
    InstallDemo(server, scenario);
    unmeasurable_ = FaultyVideo("6001");
    unmeasurable_->SetFaults(1, HeadWithoutLengthFault());
    brokenSegment_ = FaultyVideo("6002");
    brokenSegment_->SetFaults(1, GetStatusFault(500));
    shortSegment_ = FaultyVideo("6003");
    shortSegment_->SetFaults(1, BodyFault(SegmentFaults::Body::kShortUnannounced));
    emptyStream_ = FaultyVideo("6004", "#EXTM3U\n#EXT-X-ENDLIST\n");
    longLine_ = FaultyVideo("6005", "#EXTM3U\n#" + std::string(70000, 'x') + "\n#EXT-X-ENDLIST\n");
  }

  // The program's environment: this replica as its proxy, the sandbox's TMPDIR and directory,
  // and the sandbox as HOME, so that the netrc file it may read is the test's own.
  // A secure address would go through the replica too (and fail there), never out.
  RunOptions Options(const Sandbox& box) const {
    RunOptions options;
    options.env = {{"http_proxy", server.Origin()},
                   {"https_proxy", server.Origin()},
                   {"TMPDIR", box.Tmp().string()},
                   {"HOME", box.root.string()}};
    options.workingDir = box.Work().string();
    return options;
  }

  ProcessResult Run(const Sandbox& box, const std::vector<std::string>& args) const {
    return RunBrelvantis(args, Options(box));
  }

  // The program started in the background with the same environment, for a test that acts on
  // it while it runs; its output files go to the sandbox's root.
  ChildProcess Start(const Sandbox& box, const std::vector<std::string>& args,
                     ChildProcess::Stdout stdoutTo = ChildProcess::Stdout::kFile) const {
    return ChildProcess(BRELVANTIS_BIN, args, Options(box), box.root.string(), stdoutTo);
  }

  // Requests seen for the paths of a demo stream.
  int Heads(const std::string& path) const { return server.Count("HEAD", path); }
  int Gets(const std::string& path) const { return server.Count("GET", path); }
  int SegmentGets(const DemoStream& stream) const {
    int n = 0;
    for (const std::string& path : stream.segmentPaths) n += Gets(path);
    return n;
  }

  ReplicaServer server;

 private:
  // Three segments under the video's directory, with the default playlist or the one given.
  std::unique_ptr<CdnReplica> FaultyVideo(const std::string& id, std::string body = "") {
    const std::string dir = std::string(kDemoCdnDir) + id + "/";
    auto cdn = std::make_unique<CdnReplica>(server, CdnReplica::Segments({4000, 5000, 6000}), dir);
    const std::string playlist = body.empty() ? cdn->DefaultPlaylist() : body;
    server.On("GET", dir + id + "-480-1500K.mp4.m3u8",
              [playlist](const SeenRequest&, httplib::Response& res) {
                res.set_content(playlist, "application/vnd.apple.mpegurl");
              });
    return cdn;
  }

  std::unique_ptr<CdnReplica> unmeasurable_;
  std::unique_ptr<CdnReplica> brokenSegment_;
  std::unique_ptr<CdnReplica> shortSegment_;
  std::unique_ptr<CdnReplica> emptyStream_;
  std::unique_ptr<CdnReplica> longLine_;
};

// The message of standard error when it is exactly one fatal line
// "YYYY/MM/DD HH:MM:SS message\n"; nullopt otherwise.
inline std::optional<std::string> FatalMessage(const std::string& err) {
  static const std::regex kFatal(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n)");
  std::smatch match;
  if (!std::regex_match(err, match, kFatal)) return std::nullopt;
  return match[1].str();
}

// err without the lines that tell of a try again under -retries ("YYYY/MM/DD HH:MM:SS
// retrying ..."), for the tests of what else a run writes there.
inline std::string WithoutRetryLines(const std::string& err) {
  static const std::regex kRetryLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} retrying [^\n]*\n)");
  return std::regex_replace(err, kRetryLine, "");
}

// The indexes of the parts a part record lists as finished: its "part <index> ..." lines that
// are whole (a last line still being written has no line feed yet). Empty without a record.
inline std::vector<std::size_t> RecordedParts(const std::filesystem::path& record) {
  std::vector<std::size_t> indexes;
  std::ifstream in(record, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.starts_with("part ")) indexes.push_back(std::stoul(line.substr(5)));
  }
  return indexes;
}

// What a terminal shows of the output: each line only from after its last carriage return.
inline std::vector<std::string> TerminalLines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    if (std::size_t cr = line.rfind('\r'); cr != std::string::npos) line.erase(0, cr + 1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// A duration as the closing line writes it: "1m2.5s", "850.5ms", "12.5µs", "300ns".
inline const std::string kDurationPattern =
    R"((?:\d+h)?(?:\d+m)?\d+(?:\.\d+)?s|\d+(?:\.\d+)?(?:ms|µs)|\d+ns)";

// n with a "," between groups of three digits, as the progress line counts bytes.
inline std::string Thousands(int64_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
    digits.insert(static_cast<std::size_t>(i), ",");
  }
  return digits;
}

}  // namespace brelvantis::testing
