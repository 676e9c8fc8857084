// SPDX-License-Identifier: MIT
#include "support/demo_scenario.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/files.h"
#include "support/player_page.h"

namespace brelvantis::testing {
namespace {

namespace fs = std::filesystem;

// Every file of the stream directory by "<id>/<file>", read once: the handlers then share
// them without touching the disk.
using StreamFiles = std::map<std::string, std::shared_ptr<const std::string>>;

StreamFiles loadStream(const std::string& streamDir) {
  std::error_code error;
  // The error_code overload keeps a missing directory from throwing here, so the message below can
  // name the script that makes one.
  if (!fs::is_directory(streamDir, error)) {
    throw std::runtime_error("demo: no stream directory " + streamDir +
                             " (make one with scripts/make-demo-stream)");
  }
  StreamFiles files;
  for (const fs::directory_entry& video : fs::directory_iterator(streamDir)) {
    if (!video.is_directory()) continue;
    for (const fs::directory_entry& file : fs::directory_iterator(video.path())) {
      if (!file.is_regular_file()) continue;
      // A key looks like "5001/5001-480-750K.mp4.m3u8"; files lying directly in streamDir belong
      // to no video and are passed over.
      files[video.path().filename().string() + "/" + file.path().filename().string()] =
          std::make_shared<const std::string>(ReadFile(file.path()));
    }
  }
  if (files.empty())
    throw std::runtime_error("demo: the stream directory " + streamDir + " holds no video");
  return files;
}

void refuse(httplib::Response& res, int status) {
  res.status = status;
  res.set_content("<html><body><h1>" + std::to_string(status) + "</h1></body></html>", "text/html");
}

void installCdn(ReplicaServer& server, const std::string& streamDir, const std::string& cdnHost,
                std::chrono::milliseconds segmentDelay) {
  auto files = std::make_shared<const StreamFiles>(loadStream(streamDir));
  const std::string dir = kDemoCdnDir;
  server.OnPrefix(
      "GET", dir,
      [files, dir, segmentDelay](const SeenRequest& req, httplib::Response& res) {
        // dir ends with a slash, so "/038C48/SV/480/5001/a.ts" becomes the map key "5001/a.ts".
        auto found = files->find(req.path.substr(dir.size()));
        if (found == files->end()) return refuse(res, 404);
        std::shared_ptr<const std::string> bytes = found->second;
        // kDemoAuthToken begins with "?", so one is put before the query to compare the two whole.
        // Segments are served without this check.
        if (req.path.ends_with(".m3u8")) {
          // The CDN hands out playlists only to holders of the page's authorisation text.
          if ("?" + req.query != kDemoAuthToken) return refuse(res, 403);
          res.set_content(*bytes, "application/vnd.apple.mpegurl");
          return;
        }
        // This stands before the delay branch, so a HEAD for a segment learns its full size
        // without waiting.
        if (req.method == "HEAD") {
          res.set_header("Content-Length", std::to_string(bytes->size()));
          return;
        }
        if (segmentDelay.count() == 0) {
          res.set_content(*bytes, "video/mp2t");
          return;
        }
        const std::size_t half = bytes->size() / 2;
        // The provider runs after this handler has returned, so it holds its own share of the
        // bytes. It is called again with the offset reached so far: for 1001 bytes the first call
        // sends 500, the second sleeps and sends the other 501.
        res.set_content_provider(
            bytes->size(), "video/mp2t",
            [bytes, half, segmentDelay](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset == 0) return sink.write(bytes->data(), half);
              std::this_thread::sleep_for(segmentDelay);
              return sink.write(bytes->data() + offset, bytes->size() - offset);
            });
      },
      cdnHost);
}

// Fills in the page the way the site writes it: season 1, "First Light" becomes the container
// "Season 1" and the clip title "Harbor Lights - First Light".
std::string episodePage(const DemoShow& show, const DemoEpisode& episode,
                        const std::string& cdnHost) {
  PageEpisode page;
  page.show = show.title;
  page.showSlug = show.slug;
  page.seasonTitle = "Season " + std::to_string(episode.season);
  page.clipTitle = show.title + " - " + episode.title;
  page.number = episode.number;
  page.description = "Episode " + episode.number + " of " + show.title + ".";
  for (const DemoVideo& video : episode.videos) {
    PageVideo v;
    v.languageMode = video.language;
    v.brelvantisId = video.id;
    v.authToken = video.authToken;
    // Only the presence of a standard-definition address matters: it offers 750 and 1500,
    // the two bitrates the stream is made at.
    if (video.offersStreams) v.sdUrl = "http://" + cdnHost + "/sd/" + video.id + ".mp4";
    page.videos.push_back(v);
  }
  return PlayerPageHtml(page);
}

}  // namespace

std::vector<DemoVideo> DemoSubAndDub() {
  // Fields not named keep their defaults, so both videos offer streams and carry kDemoAuthToken.
  return {DemoVideo{.language = "sub", .id = kDemoSubVideo},
          DemoVideo{.language = "dub", .id = kDemoDubVideo}};
}

std::vector<DemoVideo> DemoSubOnly() { return {DemoVideo{.language = "sub", .id = kDemoSubVideo}}; }

DemoShow DemoShowDefinition() {
  DemoShow show;
  show.slug = "demo-show";
  show.id = 4242;
  show.title = "Harbor Lights";
  show.description =
      "A lighthouse keeper and her two apprentices keep the harbor's lamps burning through one "
      "long winter.";
  // Each row follows the field order of DemoEpisode: slug, season, number, title, videos. Numbers
  // start again in season 2, so "1" and "2" occur twice and only the slug tells episodes apart.
  // The number is text because of values like "1.5".
  show.episodes = {
      {"first-light", 1, "1", "First Light", DemoSubAndDub()},
      {"who-me", 1, "2", "Who? Me: Part 1/2", DemoSubAndDub()},
      {"the-long-night", 1, "3", "The Long Night", DemoSubAndDub()},
      {"fog-bank", 2, "1", "Fog Bank", DemoSubOnly()},
      {"half-tide", 2, "1.5", "Half Tide", DemoSubAndDub()},
      {"spring-tide", 2, "2", "Spring Tide", DemoSubAndDub()},
  };
  return show;
}

void InstallDemo(ReplicaServer& server, const DemoScenario& scenario) {
  // The route and the page addresses must use this same host, or the links would miss the CDN.
  const std::string cdnHost = scenario.cdnHost.empty() ? server.HostPort() : scenario.cdnHost;
  // The CDN goes first: when the stream cannot be read, this throws before the web site is
  // installed.
  installCdn(server, scenario.streamDir, cdnHost, scenario.segmentDelay);

  ServiceScenario site;
  site.baseUrl = scenario.baseUrl;
  site.accounts = scenario.accounts;
  for (const DemoShow& show : scenario.shows) {
    ServiceShow s;
    s.slug = show.slug;
    s.id = show.id;
    s.title = show.title;
    s.description = show.description;
    s.thumbnail = "https://images.example.test/" + show.slug + ".jpg";
    s.requiresLogin = scenario.requireLogin;
    for (const DemoEpisode& episode : show.episodes) {
      // Pages are rendered once, here, so changing the scenario afterwards does not alter what is
      // served.
      s.episodes.push_back(ServiceEpisode{episode.slug, episodePage(show, episode, cdnHost)});
    }
    site.shows.push_back(std::move(s));
  }
  InstallService(server, std::move(site));
}

std::string DemoStream::Joined() const {
  std::string all;
  for (const std::string& segment : segments) all += segment;
  return all;
}

// Gives the same number as Joined().size() without building the joined string.
int64_t DemoStream::TotalSize() const {
  int64_t total = 0;
  for (const std::string& segment : segments) total += static_cast<int64_t>(segment.size());
  return total;
}

DemoStream ReadDemoStream(const std::string& streamDir, const std::string& id, int32_t bitrate) {
  const std::string playlist = id + "-480-" + std::to_string(bitrate) + "K.mp4.m3u8";
  DemoStream stream;
  stream.playlistPath = std::string(kDemoCdnDir) + id + "/" + playlist;
  std::istringstream lines(ReadFile(fs::path(streamDir) / id / playlist));
  for (std::string line; std::getline(lines, line);) {
    // getline removes only the "\n". A "\r" left from a CRLF ending would become part of the file
    // name, and would hide a blank line from the next check.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    // The line serves both as the last part of the CDN path and as the file name on disk. Both
    // lists grow together, so index i means the same segment in each.
    stream.segmentPaths.push_back(std::string(kDemoCdnDir) + id + "/" + line);
    stream.segments.push_back(ReadFile(fs::path(streamDir) / id / line));
  }
  return stream;
}

}  // namespace brelvantis::testing
