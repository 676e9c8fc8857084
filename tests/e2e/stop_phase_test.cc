// SPDX-License-Identifier: MIT
// The first SIGINT ends a download within a second whatever it is waiting for, in a single
// download and in a later episode of a season, run as the built program against the replica.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/hls_site.h"
#include "support/cdn_replica.h"
#include "support/child_process.h"

namespace brelvantis::testing {
namespace {

namespace fs = std::filesystem;

const std::string kShow = "stop-show";
// The demo video under AES-128: its playlist names a key.
const std::string kKeyed = "5102";
const std::string kKeyedPlaylist = CdnPath(kKeyed, PlaylistName(kKeyed));
const std::string kKeyPath = CdnPath(kKeyed, "5102-1.key");
const std::string kKeyedSegment = CdnPath(kKeyed, "5102-003.ts");
// How long a check whether the run is in its phase waits for it.
constexpr std::chrono::milliseconds kPoll{5};
// A stream of many small segments, so that its join takes a while.
const std::string kManyParts = "6301";
constexpr std::size_t kManyPartsCount = 3000;

// Season 1: the demo video, then the keyed one; season 2: the stream of many parts.
DemoShow stopShow() {
  DemoShow show;
  show.slug = kShow;
  show.id = 4747;
  show.title = "Stop Show";
  show.description = "Episodes to be stopped.";
  show.episodes = {
      {"first", 1, "1", "First", DemoSubOnly()},
      {"keyed", 1, "2", "Keyed", {DemoVideo{.language = "sub", .id = kKeyed}}},
      {"many-parts", 2, "1", "Many Parts", {DemoVideo{.language = "sub", .id = kManyParts}}},
  };
  return show;
}

const std::string kFirst = "s1e1 - First [SD][sub]";
const std::string kKeyedName = "s1e2 - Keyed [SD][sub]";
const std::string kManyPartsName = "s2e1 - Many Parts [SD][sub]";

class StopSite : public DemoSite {
 public:
  StopSite() : DemoSite(scenario()) {
    const std::string dir = std::string(kDemoCdnDir) + kManyParts + "/";
    manyParts_ = std::make_unique<CdnReplica>(
        server, CdnReplica::Segments(std::vector<std::size_t>(kManyPartsCount, 100)), dir);
    const std::string playlist = manyParts_->DefaultPlaylist();
    server.On("GET", CdnPath(kManyParts, PlaylistName(kManyParts)),
              [playlist](const SeenRequest&, httplib::Response& res) {
                res.set_content(playlist, "application/vnd.apple.mpegurl");
              });
  }

  ~StopSite() {
    if (watch_ >= 0) ::close(watch_);
  }

  // The segment GET of path held, while its HEAD still tells its length.
  void HoldSegmentGet(const std::string& path, std::size_t length) {
    server.On("HEAD", path, [length](const SeenRequest&, httplib::Response& res) {
      res.set_header("Content-Length", std::to_string(length));
    });
    server.Hold("GET", path);
  }

  bool Holding() { return server.WaitUntilHolding(1, kPoll); }

  // From now on, the names created in dir (not below it) are kept for Created.
  void WatchCreations(const fs::path& dir) {
    watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch_, 0);
    ASSERT_GE(::inotify_add_watch(watch_, dir.c_str(), IN_CREATE), 0);
  }
  // The names created since the last call, waiting up to limit for the first: the wait ends
  // the moment one is.
  std::vector<std::string> Created(std::chrono::milliseconds limit) {
    std::vector<std::string> names;
    pollfd ready{watch_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return names;
    alignas(inotify_event) char events[4096];
    const ssize_t got = ::read(watch_, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) names.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return names;
  }

 private:
  static DemoScenario scenario() {
    DemoScenario s = E2eScenario();
    s.shows.push_back(stopShow());
    return s;
  }

  std::unique_ptr<CdnReplica> manyParts_;
  int watch_ = -1;  // the inotify descriptor of WatchCreations
};

// What a stopped run leaves of the episode it was on.
enum class Left {
  kNothing,  // no fatal line, and nothing of it in either directory
  kParts,    // the line that says where its parts are, which stay with their record
};

struct PhaseCase {
  const char* name;
  std::vector<std::string> args;  // after "download"
  std::function<void(StopSite&, const Sandbox&)> arrange;
  // Whether the run is in the phase, after waiting up to kPoll for it: asked until it is.
  std::function<bool(StopSite&, const Sandbox&)> reached;
  std::chrono::milliseconds settle{0};  // waited once it is, before the signal
  // For a phase that passes in a few milliseconds: the run is paused (SIGSTOP) the moment
  // reached holds, and let go with the signal when it is in the phase, else at once.
  std::function<bool(const Sandbox&)> frozenIn{};
  std::string stopped;  // the output name of the episode the signal stops
  Left left = Left::kNothing;
  bool season = false;  // the first episode of the season is saved before the signal
  friend void PrintTo(const PhaseCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<std::string> kSingle{kShow, "2"};
const std::vector<std::string> kSeason{"-season", "1", kShow};
const std::vector<std::string> kRetrying{"-retries", "3", "-season", "1", kShow};

auto hold(const std::string& method, const std::string& path) {
  return [method, path](StopSite& site, const Sandbox&) { site.server.Hold(method, path); };
}
auto holdKeyedSegment() {
  return [](StopSite& site, const Sandbox&) {
    site.HoldSegmentGet(kKeyedSegment,
                        ReadFile(fs::path(kStreamDir) / kKeyed / "5102-003.ts").size());
  };
}
// Busy for longer than any wait of a stopped run: three times, 20 s apart.
auto busy(const std::string& path) {
  return [path](StopSite& site, const Sandbox&) {
    site.server.FailNext("GET", path, 3, StatusFault(503, "20"));
  };
}
bool holding(StopSite& site, const Sandbox&) { return site.Holding(); }
auto asked(const std::string& path) {
  return [path](StopSite& site, const Sandbox&) {
    if (site.Gets(path) > 0) return true;
    std::this_thread::sleep_for(kPoll);
    return false;
  };
}
void watchOutputs(StopSite& site, const Sandbox& box) { site.WatchCreations(box.Work()); }
// A file of the episode's made beside the output.
bool madeOutput(StopSite& site, const Sandbox&) {
  bool made = false;
  for (const std::string& name : site.Created(kPoll)) {
    made = made || name.starts_with(kManyPartsName);
  }
  return made;
}
// Every part fetched and recorded: a file made beside the output now is the join's.
bool allPartsRecorded(const Sandbox& box) {
  return RecordedParts(box.PartDir() / (kManyPartsName + ".mp4.ts.parts")).size() ==
         kManyPartsCount;
}

std::vector<std::string> with(std::vector<std::string> first,
                              const std::vector<std::string>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

class StoppedPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(StoppedPhase, FirstSignalEndsTheRunWithinASecond) {
  const PhaseCase& c = GetParam();
  StopSite site;
  Sandbox box;
  c.arrange(site, box);
  std::vector<std::string> args{"download"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  ChildProcess child(BRELVANTIS_BIN, args, site.Options(box), box.root.string());
  // The deadline only guards against a hung run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    while (!c.reached(site, box)) {
      ASSERT_TRUE(child.Running() && std::chrono::steady_clock::now() < deadline)
          << child.Wait().err;
    }
    if (!c.frozenIn) break;
    child.Kill(SIGSTOP);
    if (c.frozenIn(box)) break;
    child.Kill(SIGCONT);
  }
  std::this_thread::sleep_for(c.settle);
  ASSERT_TRUE(child.Running()) << child.Wait().err;
  child.Kill(SIGINT);
  if (c.frozenIn) child.Kill(SIGCONT);
  const auto signalled = std::chrono::steady_clock::now();
  // The limit only keeps a run that does not stop from holding the suite up.
  child.WaitUntil([] { return false; }, std::chrono::seconds(5));
  const auto took = std::chrono::steady_clock::now() - signalled;
  child.Kill(SIGKILL);
  const ProcessResult stopped = child.Wait();

  EXPECT_LT(took, std::chrono::seconds(1))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  ASSERT_EQ(stopped.termSignal, SIGINT) << stopped.err;
  const std::vector<std::string> parts = Sandbox::Files(box.PartDir());
  const std::string record = c.stopped + ".mp4.ts.parts";
  // What the run tells of its tries again is not what is checked here.
  const std::string err = WithoutRetryLines(stopped.err);
  if (c.left == Left::kNothing) {
    EXPECT_EQ(err, "");
    for (const std::string& name : parts) EXPECT_FALSE(name.starts_with(c.stopped)) << name;
  } else {
    EXPECT_EQ(FatalMessage(err), "download interrupted: its finished parts are in " +
                                     box.PartDir().string() +
                                     "; run the same command again to resume")
        << stopped.err;
    EXPECT_THAT(parts, ::testing::Contains(record));
  }
  EXPECT_FALSE(fs::exists(box.Work() / (c.stopped + ".mp4.ts")));
  EXPECT_EQ(fs::exists(box.Work() / (kFirst + ".mp4.ts")), c.season);
  EXPECT_THAT(stopped.out, ::testing::Not(::testing::HasSubstr("Season 1:")));
}

INSTANTIATE_TEST_SUITE_P(
    Stop, StoppedPhase,
    ::testing::Values(
        // One episode, from the login to the join.
        PhaseCase{
            .name = "login",
            .args = with({"-email", "demo@example.com", "-password", "demo-password"}, kSingle),
            .arrange = hold("POST", "/login"),
            .reached = holding,
            .stopped = kKeyedName},
        PhaseCase{.name = "listing",
                  .args = kSingle,
                  .arrange = hold("GET", "/shows/viewAllFiltered"),
                  .reached = holding,
                  .stopped = kKeyedName},
        PhaseCase{.name = "episode_page",
                  .args = kSingle,
                  .arrange = hold("GET", "/shows/" + kShow + "/videos/official/keyed"),
                  .reached = holding,
                  .stopped = kKeyedName},
        PhaseCase{.name = "playlist",
                  .args = kSingle,
                  .arrange = hold("GET", kKeyedPlaylist),
                  .reached = holding,
                  .stopped = kKeyedName},
        PhaseCase{.name = "key",
                  .args = kSingle,
                  .arrange = hold("GET", kKeyPath),
                  .reached = holding,
                  .stopped = kKeyedName},
        PhaseCase{.name = "size_pass",
                  .args = kSingle,
                  .arrange = hold("HEAD", kKeyedSegment),
                  .reached = holding,
                  .stopped = kKeyedName},
        PhaseCase{.name = "segment_get",
                  .args = kSingle,
                  .arrange = holdKeyedSegment(),
                  .reached = holding,
                  .stopped = kKeyedName,
                  .left = Left::kParts},
        PhaseCase{.name = "segment_retry_wait",
                  .args = with({"-retries", "3"}, kSingle),
                  .arrange = busy(kKeyedSegment),
                  .reached = asked(kKeyedSegment),
                  .settle = std::chrono::milliseconds(300),
                  .stopped = kKeyedName,
                  .left = Left::kParts},
        PhaseCase{.name = "join",
                  .args = {"-threads", "16", kShow, "3"},
                  .arrange = watchOutputs,
                  .reached = madeOutput,
                  .frozenIn = allPartsRecorded,
                  .stopped = kManyPartsName,
                  .left = Left::kParts},
        // The second episode of a season, after the first was saved.
        PhaseCase{.name = "season_playlist",
                  .args = kSeason,
                  .arrange = hold("GET", kKeyedPlaylist),
                  .reached = holding,
                  .stopped = kKeyedName,
                  .season = true},
        PhaseCase{.name = "season_playlist_retry_wait",
                  .args = kRetrying,
                  .arrange = busy(kKeyedPlaylist),
                  .reached = asked(kKeyedPlaylist),
                  .settle = std::chrono::milliseconds(300),
                  .stopped = kKeyedName,
                  .season = true},
        PhaseCase{.name = "season_key",
                  .args = kSeason,
                  .arrange = hold("GET", kKeyPath),
                  .reached = holding,
                  .stopped = kKeyedName,
                  .season = true},
        PhaseCase{.name = "season_key_retry_wait",
                  .args = kRetrying,
                  .arrange = busy(kKeyPath),
                  .reached = asked(kKeyPath),
                  .settle = std::chrono::milliseconds(300),
                  .stopped = kKeyedName,
                  .season = true},
        PhaseCase{.name = "season_size_pass",
                  .args = kSeason,
                  .arrange = hold("HEAD", kKeyedSegment),
                  .reached = holding,
                  .stopped = kKeyedName,
                  .season = true},
        PhaseCase{.name = "season_segment_get",
                  .args = kSeason,
                  .arrange = holdKeyedSegment(),
                  .reached = holding,
                  .stopped = kKeyedName,
                  .left = Left::kParts,
                  .season = true}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
