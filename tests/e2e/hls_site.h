// SPDX-License-Identifier: MIT
#pragma once

// The demo video packaged the other ways HLS allows (the stream directory's videos 5100 to
// 5109, made by ffmpeg), one episode each of the show "hls-show", and episodes whose CDN goes
// wrong in the ways a key or a byte range can: their playlists are those of the real videos,
// with addresses made absolute and one thing changed.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "support/files.h"

namespace brelvantis::testing {

inline constexpr const char* kHlsShow = "hls-show";

// A key written into the playlist as a data: address, which must never be shown.
inline constexpr const char* kDataKey = "data:text/plain,secret0123456789";

// One episode of the show: its slug, the video id its page names, and what it stands for.
struct HlsEpisode {
  const char* slug;
  const char* id;
};

// In the show's order; an episode's number is its position from 1.
inline const std::vector<HlsEpisode> kHlsEpisodes{
    {"clear", "5100"},
    {"aes-iv-by-ffmpeg", "5101"},
    {"aes-iv", "5102"},
    {"aes-sequence-iv", "5103"},
    {"rotated-keys", "5104"},
    {"fmp4", "5105"},
    {"fmp4-aes", "5106"},
    {"byte-ranges", "5107"},
    {"master", "5108"},
    {"master-separate-audio", "5109"},
    // Built below from the real ones.
    {"key-not-found", "6201"},
    {"key-15-bytes", "6202"},
    {"key-17-bytes", "6203"},
    {"sample-aes", "6204"},
    {"other-key-format", "6205"},
    {"map-key-without-iv", "6206"},
    {"range-whole-file", "6207"},
    {"range-wrong-content-range", "6208"},
    {"range-short", "6209"},
    {"master-of-masters", "6210"},
    {"wrong-key", "6211"},
    {"rooted-addresses", "6212"},
    {"redirected-playlist", "6213"},
    {"gaps", "6214"},
    {"delta-update", "6215"},
    {"data-key", "6216"},
};

inline DemoShow HlsShow() {
  DemoShow show;
  show.slug = kHlsShow;
  show.id = 4545;
  show.title = "Packagings";
  show.description = "One video, packaged every way the CDN may.";
  int number = 0;
  for (const HlsEpisode& e : kHlsEpisodes) {
    show.episodes.push_back(
        {e.slug, 1, std::to_string(++number), e.slug, {DemoVideo{.language = "sub", .id = e.id}}});
  }
  return show;
}

// The CDN address of a file of a video, as the program reaches it.
inline std::string CdnUrl(const std::string& id, const std::string& file) {
  return "http://" + kCdnHost + kDemoCdnDir + id + "/" + file;
}
inline std::string CdnPath(const std::string& id, const std::string& file) {
  return std::string(kDemoCdnDir) + id + "/" + file;
}

// The name both bitrates' playlists of a video have.
inline std::string PlaylistName(const std::string& id, int32_t bitrate = 1500) {
  return id + "-480-" + std::to_string(bitrate) + "K.mp4.m3u8";
}

// The text of a playlist file of the stream directory.
inline std::string StreamFile(const std::string& id, const std::string& file) {
  return ReadFile(std::filesystem::path(kStreamDir) / id / file);
}

// The playlist of video `from` with every address (of segments, keys, sections and variants)
// made absolute, so that it can be served from another directory.
inline std::string AbsolutePlaylist(const std::string& from, const std::string& file) {
  std::istringstream lines(StreamFile(from, file));
  std::string out;
  const std::regex uri(R"(URI="([^"]*)\")");
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.front() != '#' && !line.starts_with("http")) {
      line = CdnUrl(from, line);
    } else if (line.starts_with("#")) {
      line = std::regex_replace(line, uri, "URI=\"" + CdnUrl(from, "$1") + "\"");
    }
    out += line + "\n";
  }
  return out;
}

// The playlist of video `from` with its addresses written as real packagers also write them,
// rooted at the host: the key's "/…", and the segments' in turn "/…", "//host/…" (the
// playlist's scheme) and "HTTP://host/…" (another letter case).
inline std::string RootedPlaylist(const std::string& from, const std::string& file) {
  std::istringstream lines(StreamFile(from, file));
  std::string out;
  const std::regex uri(R"(URI="([^"]*)\")");
  int segment = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.front() != '#') {
      const std::string path = CdnPath(from, line);
      const std::string forms[] = {path, "//" + kCdnHost + path, "HTTP://" + kCdnHost + path};
      line = forms[segment++ % 3];
    } else if (line.starts_with("#")) {
      line = std::regex_replace(line, uri, "URI=\"" + CdnPath(from, "$1") + "\"");
    }
    out += line + "\n";
  }
  return out;
}

inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// "bytes=first-last" of a Range header; false when it is not one range.
inline bool ParseRange(const std::string& header, int64_t& first, int64_t& last) {
  std::smatch match;
  if (!std::regex_match(header, match, std::regex(R"(bytes=(\d+)-(\d+))"))) return false;
  first = std::stoll(match[1]);
  last = std::stoll(match[2]);
  return true;
}

// The demo site with the show above, and the routes of its broken episodes.
class HlsSite : public DemoSite {
 public:
  // segmentDelay: how long every file of the CDN stalls halfway, as DemoScenario says.
  explicit HlsSite(std::chrono::milliseconds segmentDelay = {}) : DemoSite(scenario(segmentDelay)) {
    // Keys that cannot be used; the playlist's key address carries a query of its own.
    const std::string key5101 = CdnUrl("5101", "5101-1.key");
    for (const char* id : {"6201", "6202", "6203"}) {
      servePlaylist(id, ReplaceAll(AbsolutePlaylist("5101", PlaylistName("5101")), key5101,
                                   CdnUrl(id, "bad.key") + "?auth=secret"));
    }
    serve(CdnPath("6201", "bad.key"), [](const SeenRequest&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>404</html>", "text/html");
    });
    serve(CdnPath("6202", "bad.key"), [](const SeenRequest&, httplib::Response& res) {
      res.set_content(std::string(15, 'k'), "application/octet-stream");
    });
    serve(CdnPath("6203", "bad.key"), [](const SeenRequest&, httplib::Response& res) {
      res.set_content(std::string(17, 'k'), "application/octet-stream");
    });
    // A key of the right length that is not the stream's: nothing deciphers.
    servePlaylist("6211", std::regex_replace(AbsolutePlaylist("5102", PlaylistName("5102")),
                                             std::regex(R"(URI="[^"]*")"),
                                             "URI=\"" + CdnUrl("6211", "wrong.key") + "\""));
    serve(CdnPath("6211", "wrong.key"), [](const SeenRequest&, httplib::Response& res) {
      res.set_content(std::string(16, 'k'), "application/octet-stream");
    });
    servePlaylist("6204", ReplaceAll(AbsolutePlaylist("5101", PlaylistName("5101")),
                                     "METHOD=AES-128", "METHOD=SAMPLE-AES"));
    servePlaylist("6205",
                  ReplaceAll(AbsolutePlaylist("5101", PlaylistName("5101")), "METHOD=AES-128,",
                             "METHOD=AES-128,KEYFORMAT=\"com.example.drm\","));
    servePlaylist("6206", std::regex_replace(AbsolutePlaylist("5106", PlaylistName("5106")),
                                             std::regex(",IV=0[xX][0-9a-fA-F]+"), ""));

    // Byte ranges of 5107's one file, answered wrongly.
    const std::string file = StreamFile("5107", "5107.ts");
    const std::string file5107 = CdnUrl("5107", "5107.ts");
    for (const char* id : {"6207", "6208", "6209"}) {
      servePlaylist(id, ReplaceAll(AbsolutePlaylist("5107", PlaylistName("5107")), file5107,
                                   CdnUrl(id, "5107.ts")));
    }
    rangeRoute("6207", [file](httplib::Response& res, int64_t, int64_t) {
      ChunkedReply(res, 200, "", file);
    });
    rangeRoute("6208", [file](httplib::Response& res, int64_t first, int64_t last) {
      // The right length, one byte further on.
      const auto n = static_cast<std::size_t>(last - first + 1);
      ChunkedReply(res, 206,
                   "bytes " + std::to_string(first + 1) + "-" + std::to_string(last + 1) + "/" +
                       std::to_string(file.size()),
                   file.substr(static_cast<std::size_t>(first + 1), n));
    });
    rangeRoute("6209", [file](httplib::Response& res, int64_t first, int64_t last) {
      ChunkedReply(
          res, 206,
          "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
              std::to_string(file.size()),
          file.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first)));
    });

    servePlaylist("6212", RootedPlaylist("5102", PlaylistName("5102")));
    // The playlist moved to the clear video's directory, beside its relative segments.
    for (int32_t bitrate : {750, 1500}) {
      serve(CdnPath("6213", PlaylistName("6213", bitrate)),
            [](const SeenRequest&, httplib::Response& res) {
              res.status = 302;
              res.set_header("Location", CdnPath("5100", PlaylistName("5100")) + kDemoAuthToken);
            });
    }
    // Gaps before the second and the fourth segment.
    std::string gaps = AbsolutePlaylist("5100", PlaylistName("5100"));
    for (std::size_t at = gaps.find("#EXTINF"), n = 0; at != std::string::npos;
         at = gaps.find("#EXTINF", at + 1), ++n) {
      if (n == 1 || n == 3) {
        gaps.insert(at, "#EXT-X-GAP\n");
        at += 11;
      }
    }
    servePlaylist("6214", gaps);
    // The update after the first two segments, which it leaves out.
    std::string delta = AbsolutePlaylist("5100", PlaylistName("5100"));
    const std::size_t first = delta.find("#EXTINF");
    const std::size_t third = delta.find("#EXTINF", delta.find("#EXTINF", first + 1) + 1);
    delta.replace(first, third - first, "#EXT-X-SKIP:SKIPPED-SEGMENTS=2\n");
    servePlaylist("6215", ReplaceAll(delta, "#EXT-X-MEDIA-SEQUENCE:0", "#EXT-X-MEDIA-SEQUENCE:2"));
    // The key in the playlist itself, on line 2, instead of 5101's own key tag.
    std::string inlineKey = std::regex_replace(AbsolutePlaylist("5101", PlaylistName("5101")),
                                               std::regex("#EXT-X-KEY:[^\n]*\n"), "");
    servePlaylist("6216", ReplaceAll(inlineKey, "#EXTM3U\n",
                                     "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"" +
                                         std::string(kDataKey) + "\"\n"));

    // A master playlist whose variants lead to the same master again.
    std::string master = StreamFile("5108", PlaylistName("5108"));
    master = std::regex_replace(master, std::regex(R"(\n5108-v\d\.m3u8)"),
                                "\n" + PlaylistName("6210", 750));
    servePlaylist("6210", master);
  }

 private:
  static DemoScenario scenario(std::chrono::milliseconds segmentDelay) {
    DemoScenario s = SlowScenario(segmentDelay);
    s.shows.push_back(HlsShow());
    return s;
  }

  void serve(const std::string& path, ReplicaServer::Handler handler) {
    server.On("GET", path, std::move(handler));
  }

  // Under both names the pages lead to.
  void servePlaylist(const std::string& id, const std::string& body) {
    for (int32_t bitrate : {750, 1500}) {
      serve(CdnPath(id, PlaylistName(id, bitrate)),
            [body](const SeenRequest&, httplib::Response& res) {
              res.set_content(body, "application/vnd.apple.mpegurl");
            });
    }
  }

  void rangeRoute(const std::string& id,
                  std::function<void(httplib::Response&, int64_t, int64_t)> answer) {
    serve(CdnPath(id, "5107.ts"), [answer](const SeenRequest& req, httplib::Response& res) {
      int64_t first = 0;
      int64_t last = 0;
      if (!ParseRange(req.range, first, last)) {
        res.status = 400;
        res.set_content("a range, please", "text/plain");
        return;
      }
      answer(res, first, last);
    });
  }
};

}  // namespace brelvantis::testing
