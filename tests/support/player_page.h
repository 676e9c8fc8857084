// SPDX-License-Identifier: MIT
#pragma once

// Episode pages as the service's web site serves them: an HTML page whose script assigns the
// player data ("var playersData = [...];"). For the replica's episode routes.

#include <string>
#include <string_view>
#include <vector>

namespace brelvantis::testing {

// One entry of a clip's video set. An empty text leaves its key out of the JSON.
struct PageVideo {
  std::string languageMode;  // "sub", "dub"
  std::string brelvantisId;  // video id used in stream addresses
  std::string authToken;     // appended to stream addresses as it is, e.g. "?hdnts=..."
  std::string sdUrl;         // "http..." offers 750 and 1500
  std::string hdUrl;         // "http..." offers 2000 and 2500
  std::string hd1080Url;     // "http..." offers 4000
};

// One episode page: one player whose playlist holds one clip, inside a season container
// unless seasonTitle is empty.
struct PageEpisode {
  std::string show;         // "artist" of the items, e.g. "Moonlit Harbor"
  std::string showSlug;     // "selectedItemAK"
  std::string seasonTitle;  // container title such as "Season 2"; empty: no container
  std::string clipTitle;    // as the service writes it, e.g. "Moonlit Harbor - The Tide"
  std::string number;       // the clip's "number" text, e.g. "12.5"; empty: key left out
  std::string description;
  std::vector<PageVideo> videos;
};

// A video with standard sd and hd addresses on cdnHost (no 1080p), so it offers 750, 1500,
// 2000 and 2500.
PageVideo StandardVideo(const std::string& languageMode, const std::string& id,
                        const std::string& authToken,
                        const std::string& cdnHost = "cdn.example.test");

// The player-data JSON of the page: a list with one player object.
std::string PlayersDataJson(const PageEpisode& episode);

// A whole HTML page around PlayersDataJson(episode).
std::string PlayerPageHtml(const PageEpisode& episode);

// A whole HTML page whose player script assigns playersJson verbatim, followed by ";" and
// more script, so any JSON text (or broken text) can be served.
std::string PlayerPageHtmlFromJson(std::string_view playersJson);

}  // namespace brelvantis::testing
