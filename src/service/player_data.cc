// SPDX-License-Identifier: MIT
#include "service/player_data.h"

#include <nlohmann/json.hpp>

#include "http/client.h"
#include "http/retry.h"
#include "http/url.h"
#include "service/float_text.h"
#include "service/json_fetch.h"

namespace brelvantis::service {
namespace {

using nlohmann::json;

// A value of the wrong kind counts as absent, so every lookup below goes through these.
const std::string* stringAt(const json& object, const char* key) {
  // A list element such as 7 or null can arrive here as object. It answers nullptr for whichever
  // key is asked, so it converts like an object without keys.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  // Points into the JSON value itself without copying, so the result must not outlive the document
  // it came from.
  return it->get_ptr<const std::string*>();
}

const json* listAt(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return nullptr;
  return &*it;
}

// Leaves field as it was when the key is absent, which keeps the record's default; a present but
// empty string does overwrite it.
void copyIfPresent(const json& object, const char* key, std::string& field) {
  if (const std::string* value = stringAt(object, key)) field = *value;
}

// Cannot report a missing key: an element of "videoSet" that is null still gives a video, with all
// fields empty, and that video counts when the clip is checked for having any.
videoItem formatVideoItem(const json& m) {
  videoItem video;
  copyIfPresent(m, "authToken", video.authToken);
  copyIfPresent(m, "BRELvantisID", video.brelvantisId);
  copyIfPresent(m, "hdUrl", video.hdUrl);
  copyIfPresent(m, "hd1080Url", video.hd1080Url);
  copyIfPresent(m, "sdUrl", video.sdUrl);
  copyIfPresent(m, "languageMode", video.languageMode);
  return video;
}

// Appends the converted elements of list (may be null) to items, passing over NotFound.
Result<void> appendItems(const json* list, std::size_t depth, std::vector<playlistItem>& items) {
  if (list == nullptr) return {};
  for (const json& element : *list) {
    Result<playlistItem> item = formatPlaylistItem(element, depth);
    if (!item) {
      // Only NotFound is passed over. Another error, such as an unreadable episode number deep
      // inside a container, travels up through each level and ends the whole conversion.
      if (item.error().Is(NotFound())) continue;
      return Forward(item.error());
    }
    items.push_back(*std::move(item));
  }
  return {};
}

}  // namespace

const basePlaylistItem& playlistItem::Base() const {
  // Both alternatives derive from basePlaylistItem, so one generic lambda serves them. The
  // spelled-out return type keeps this a reference into kind instead of a copy; it is valid until
  // kind is given another value.
  return std::visit([](const auto& item) -> const basePlaylistItem& { return item; }, kind);
}

basePlaylistItem& playlistItem::Base() {
  return std::visit([](auto& item) -> basePlaylistItem& { return item; }, kind);
}

// Works in two phases, first finding the marker and then capturing, with all progress kept in
// members so that a chunk may end anywhere, even inside the marker or between a backslash and the
// byte it escapes. From [{"a":"x;y"}]; it captures [{"a":"x;y"}], because the first ";" lies in a
// string.
Result<bool> PlayersDataScanner::Feed(std::string_view chunk) {
  if (done_) return false;
  std::size_t i = 0;
  // Both loops share i, so capturing starts at the byte right after the marker, in the same chunk.
  // Once the marker is complete, later chunks skip this loop.
  for (; i < chunk.size() && matches_ < kNeedle.size(); ++i) {
    // A byte that breaks a partial match is not tried again as the marker's first byte.
    matches_ = chunk[i] == kNeedle[matches_] ? matches_ + 1 : 0;
    if (matches_ == kNeedle.size()) jsonBytes_.reserve(1024);
  }
  for (; i < chunk.size(); ++i) {
    const char c = chunk[i];
    if (inquote_) {
      if (escaped_) {
        escaped_ = false;
      } else if (c == '\\') {
        escaped_ = true;
      } else if (c == '"') {
        inquote_ = false;
      }
    } else if (c == '"') {
      inquote_ = true;
    } else if (c == '[' || c == '{') {
      stack_.push_back(c);
    } else if (c == ']' || c == '}') {
      // For "[}" the closer asks for "{" but the top of the stack is "[", so the scan fails.
      // Counting depth alone would accept that text.
      const char opener = c == ']' ? '[' : '{';
      if (stack_.empty() || stack_.back() != opener) {
        done_ = true;
        jsonBytes_.clear();
        return Fail("playersdata has syntax error");
      }
      stack_.pop_back();
    } else if (c == ';' && stack_.empty()) {
      done_ = true;
      return false;
    }
    jsonBytes_.push_back(c);
  }
  return true;
}

Result<std::string> isolatePlayersDataJson(std::string_view page) {
  PlayersDataScanner scanner;
  Result<bool> fed = scanner.Feed(page);
  if (!fed) return Forward(fed.error());
  return scanner.Take();
}

Result<std::vector<playerData>> getPlayersDataFromUrl(const Context& context,
                                                      const std::string& url,
                                                      std::stop_token stop) {
  // Error texts show addresses without their query string, which may carry a token.
  if (!url.starts_with(context.baseUrl)) return Fail("Url not supported: " + http::RedactUrl(url));

  PlayersDataScanner scanner;
  http::BodyHandler body;
  body.onHead = [](const http::Response& reply) { return reply.status == 200; };
  // A scan error aborts the request and comes back from Get unchanged; a found ";" stops it.
  body.onData = [&scanner](std::string_view chunk) { return scanner.Feed(chunk); };
  Result<http::Response> response =
      http::GetWithRetries(context.web, url, body, context.retry, std::move(stop),
                           [&scanner] { scanner = PlayersDataScanner(); });
  if (!response) return Forward(response.error());
  if (response->status != 200) {
    std::string message = "playersData: got status code " + std::to_string(response->status) +
                          " from " + http::RedactUrl(url);
    // A page that is not there is the service's "nothing is there", as a JSON endpoint's
    // refusal is; a server that cannot give the page now (503) has failed, and says so.
    if (response->status == 404 || response->status == 410) {
      return std::unexpected(Error(std::move(message), NotFound()));
    }
    return Fail(std::move(message));
  }
  std::string json = scanner.Take();
  // A page without the marker, such as the login form that a visitor without a session is
  // sent to, holds no player at all: say that, not how an empty text fails to decode.
  if (json.find_first_not_of(" \t\r\n") == std::string::npos) {
    return Fail(std::string("playersData: no player data on ").append(http::RedactUrl(url)));
  }
  return getPlayersData(json);
}

Result<std::vector<playerData>> getPlayersData(std::string_view b) {
  Result<json> decoded = DecodeJson(b, "playersData");
  if (!decoded) return Forward(decoded.error());

  std::vector<playerData> result;
  if (!decoded->is_array()) return result;
  for (const json& object : *decoded) {
    playerData data;
    // An element with neither key still adds a player, with an empty slug and playlist, so [{},
    // {}] gives two players.
    copyIfPresent(object, "selectedItemAK", data.showSlug);
    Result<void> items = appendItems(listAt(object, "playlist"), 0, data.playlist);
    if (!items) return Forward(items.error());
    result.push_back(std::move(data));
  }
  return result;
}

Result<playlistItem> formatPlaylistItem(const nlohmann::json& m, std::size_t depth) {
  const std::string* itemType = stringAt(m, "itemType");
  if (itemType == nullptr) return Forward(NotFound());

  // Starting from NotFound lets an unknown item type leave through the same check as a container
  // or clip that came out empty.
  Result<playlistItem> item = Forward(NotFound());
  if (*itemType == "container") {
    item = formatPlaylistItemContainer(m, depth);
  } else if (*itemType == "clip") {
    item = formatPlaylistItemClip(m);
  }
  if (!item) return item;

  // Refers into item, so the shared fields are written straight into the result. They are filled
  // here, once, for both kinds, which means the two converters below return items whose base
  // fields are still unset.
  basePlaylistItem& base = item->Base();
  base.itemType = *itemType;
  copyIfPresent(m, "description", base.description);
  copyIfPresent(m, "itemClass", base.itemClass);
  copyIfPresent(m, "itemAK", base.itemSlug);
  copyIfPresent(m, "artist", base.showName);
  copyIfPresent(m, "showUrl", base.showUrl);
  copyIfPresent(m, "title", base.title);
  return item;
}

Result<playlistItem> formatPlaylistItemContainer(const nlohmann::json& m, std::size_t depth) {
  // Recursion runs from here through appendItems and formatPlaylistItem back to here. Containers
  // at depth 0 to 63 are converted; one inside 64 others fails before its items are looked at.
  if (depth >= kMaxPlaylistDepth) return Fail("playersdata: playlist nested too deeply");
  playlistItemContainer container;
  Result<void> items = appendItems(listAt(m, "items"), depth + 1, container.items);
  if (!items) return Forward(items.error());
  // Tested after the children are converted, so emptiness moves upwards: a container holding just
  // an empty container loses that child first and is then left out too.
  if (container.items.empty()) return Forward(NotFound());
  return playlistItem{std::move(container)};
}

Result<playlistItem> formatPlaylistItemClip(const nlohmann::json& m) {
  playlistItemClip clip;
  if (const json* videos = listAt(m, "videoSet")) {
    for (const json& video : *videos) clip.videoSet.push_back(formatVideoItem(video));
  }
  // Comes before the number is parsed, so a clip without videos is left out even if its number is
  // unreadable, instead of failing the page.
  if (clip.videoSet.empty()) return Forward(NotFound());
  // The number is expected as text: a JSON string "12" is parsed, while a bare 12 counts as absent
  // and leaves 0.
  if (const std::string* number = stringAt(m, "number")) {
    Result<float> parsed = ParseFloat32(*number);
    if (!parsed) return Forward(parsed.error());
    clip.number = *parsed;
  }
  return playlistItem{std::move(clip)};
}

}  // namespace brelvantis::service
