// SPDX-License-Identifier: MIT
#include "support/player_page.h"

#include <nlohmann/json.hpp>

namespace brelvantis::testing {
namespace {

using nlohmann::json;

// Builds episode pages in two steps: the episode becomes player-data JSON, and that text is set
// into a fixed HTML page. PlayerPageHtml runs both steps, while PlayerPageHtmlFromJson can be
// called alone with any text. Empty optional texts leave their keys out, so a page can lack an
// address or a number altogether instead of carrying an empty one.
void putIfSet(json& object, const char* key, const std::string& value) {
  if (!value.empty()) object[key] = value;
}

}  // namespace

PageVideo StandardVideo(const std::string& languageMode, const std::string& id,
                        const std::string& authToken, const std::string& cdnHost) {
  PageVideo video;
  video.languageMode = languageMode;
  video.brelvantisId = id;
  video.authToken = authToken;
  video.sdUrl = "http://" + cdnHost + "/sd/" + id + ".mp4";
  video.hdUrl = "http://" + cdnHost + "/hd/" + id + ".mp4";
  return video;
}

std::string PlayersDataJson(const PageEpisode& episode) {
  json videos = json::array();
  for (const PageVideo& v : episode.videos) {
    json video = json::object();
    putIfSet(video, "languageMode", v.languageMode);
    putIfSet(video, "BRELvantisID", v.brelvantisId);
    putIfSet(video, "authToken", v.authToken);
    putIfSet(video, "sdUrl", v.sdUrl);
    putIfSet(video, "hdUrl", v.hdUrl);
    putIfSet(video, "hd1080Url", v.hd1080Url);
    video["videoType"] = "episode";  // keys the client does not read are part of real pages
    videos.push_back(video);
  }

  json clip = json::object();
  clip["itemType"] = "clip";
  clip["itemClass"] = "episode";
  clip["itemAK"] = episode.showSlug + "-clip";
  clip["artist"] = episode.show;
  clip["showUrl"] = "/shows/" + episode.showSlug;
  clip["title"] = episode.clipTitle;
  clip["description"] = episode.description;
  putIfSet(clip, "number", episode.number);
  // Set even when there are no videos; the clip then carries an empty list, not a missing key.
  clip["videoSet"] = videos;
  clip["duration"] = 1420;

  // Without a season title the clip itself is the playlist entry. Otherwise item is rebuilt as a
  // container and the clip moves one level down, into "items".
  json item = clip;
  if (!episode.seasonTitle.empty()) {
    item = json::object();
    item["itemType"] = "container";
    item["itemClass"] = "season";
    item["title"] = episode.seasonTitle;
    item["artist"] = episode.show;
    item["items"] = json::array({clip});
  }

  json player = json::object();
  player["selectedItemAK"] = episode.showSlug;
  player["playlist"] = json::array({item});
  player["autoplay"] = false;
  return json::array({player}).dump();
}

std::string PlayerPageHtml(const PageEpisode& episode) {
  return PlayerPageHtmlFromJson(PlayersDataJson(episode));
}

std::string PlayerPageHtmlFromJson(std::string_view playersJson) {
  std::string page =
      "<!DOCTYPE html>\n<html><head><title>Episode</title>\n"
      "<script>var analytics = {\"page\": \"episode\"}; window.dataLayer = [];</script>\n"
      "</head><body>\n<div id=\"player\"></div>\n<script type=\"text/javascript\">\n"
      "  var playersData = ";
  // Nothing is escaped or parsed here, so the text reaches the script exactly as given.
  page += playersJson;
  page +=
      ";\n  var playerSettings = {\"autoplay\": true};\n</script>\n"
      "<footer>Brelvantis</footer>\n</body></html>\n";
  return page;
}

}  // namespace brelvantis::testing
