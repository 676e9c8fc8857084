// SPDX-License-Identifier: MIT
#pragma once

// The player data that an episode page embeds in a script as "var playersData = [...];":
// cutting the JSON text out of the page, decoding it and turning it into typed records.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "service/context.h"

namespace brelvantis::service {

// One video of a clip: one language mode with its stream addresses. A missing key leaves its
// field empty.
struct videoItem {
  std::string brelvantisId;
  std::string authToken;
  std::string hd1080Url;
  std::string hdUrl;
  std::string languageMode;
  std::string sdUrl;
};

// The fields both kinds of playlist item carry. A missing key leaves its field empty; no key
// fills showId.
struct basePlaylistItem {
  std::string description;
  std::string itemClass;
  std::string itemSlug;
  std::string itemType;
  std::string showName;
  int32_t showId = 0;
  std::string showUrl;
  std::string title;
};

struct playlistItem;

// A group of items, such as a season; never empty once produced.
struct playlistItemContainer : basePlaylistItem {
  std::vector<playlistItem> items;
};

// One episode with its videos; videoSet is never empty once produced.
struct playlistItemClip : basePlaylistItem {
  std::vector<videoItem> videoSet;
  float number = 0;  // 0 when the page gives none
};

// An item of a playlist: a container or a clip, told apart by the alternative it holds.
struct playlistItem {
  std::variant<playlistItemContainer, playlistItemClip> kind;

  const basePlaylistItem& Base() const;
  basePlaylistItem& Base();
};

// One player of the page: the selected item's slug and the items of its playlist.
struct playerData {
  std::string showSlug;
  std::vector<playlistItem> playlist;  // items that yield nothing are left out
};

// Containers nested deeper than this fail the page instead of exhausting the stack.
inline constexpr std::size_t kMaxPlaylistDepth = 64;

// Fetches an episode page (cookies go with it) and returns its player data. The address
// must start with the web site's base URL, byte for byte. A stop request cancels the fetch.
// A reply other than 200 fails with "playersData: got status code N from <address>", which
// counts as NotFound() for 404 and 410: the page is not there.
Result<std::vector<playerData>> getPlayersDataFromUrl(const Context& context,
                                                      const std::string& url,
                                                      std::stop_token stop = {});

// Cuts the JSON text after "var playersData = " out of a page that arrives in chunks, up to
// the first ";" outside every string and bracket. Brackets are matched on a stack; a closer
// that does not match fails with "playersdata has syntax error". End of input ends the scan
// with whatever was captured (nothing when the marker never appeared).
class PlayersDataScanner {
 public:
  // Scans the next chunk of the page. true: feed more; false: the ";" was found and the
  // rest of the page is not needed.
  Result<bool> Feed(std::string_view chunk);
  // The captured text, without the ";". Call once, after the last Feed.
  std::string Take() { return std::move(jsonBytes_); }

 private:
  static constexpr std::string_view kNeedle = "var playersData = ";

  std::size_t matches_ = 0;
  bool inquote_ = false;
  bool escaped_ = false;
  bool done_ = false;
  std::vector<char> stack_;
  std::string jsonBytes_;
};

// The scanner over a whole page held in memory.
Result<std::string> isolatePlayersDataJson(std::string_view page);

// Decodes the player-data JSON and converts every player. A value of another JSON kind than
// expected reads as absent: a key holding it as a missing key, a list element that is not an
// object as an object without keys, a top level that is not a list as an empty list.
Result<std::vector<playerData>> getPlayersData(std::string_view b);

// A decoded playlist item as a container or a clip; NotFound() (compared by identity) when it
// is neither, or holds nothing usable, and must be left out. depth counts the enclosing
// containers.
Result<playlistItem> formatPlaylistItem(const nlohmann::json& m, std::size_t depth = 0);
Result<playlistItem> formatPlaylistItemContainer(const nlohmann::json& m, std::size_t depth = 0);
Result<playlistItem> formatPlaylistItemClip(const nlohmann::json& m);

}  // namespace brelvantis::service
