// SPDX-License-Identifier: MIT
#include "http/cookie_store.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "http/curl_handles.h"

namespace brelvantis::http {
namespace {

// Netscape cookie line: domain, include-subdomains, path, secure, expiry, name, value.
std::optional<std::tuple<std::string, std::string, std::string>> keyOf(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (fields.size() < 6) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) return std::nullopt;
    fields.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  return std::make_tuple(std::string(fields[0]), std::string(fields[2]), std::string(fields[5]));
}

}  // namespace

Result<CookieStore::Snapshot> CookieStore::Load(CURL* handle) const {
  Snapshot snapshot;
  {
    std::lock_guard lock(mutex_);
    snapshot = cookies_;
  }
  // An empty file name switches the cookie engine on without reading any file. It is done
  // once per handle: handles are reused, and each such call adds to a list that libcurl only
  // frees with the handle.
  char* marker = nullptr;
  curl_easy_getinfo(handle, CURLINFO_PRIVATE, &marker);
  if (marker == nullptr) {
    static char cookieEngineOn = 0;
    if (curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "") != CURLE_OK ||
        curl_easy_setopt(handle, CURLOPT_PRIVATE, &cookieEngineOn) != CURLE_OK) {
      return Fail("cookies: cannot enable the cookie engine");
    }
  }
  if (curl_easy_setopt(handle, CURLOPT_COOKIELIST, "ALL") != CURLE_OK) {
    return Fail("cookies: cannot clear the cookie engine");
  }
  for (const auto& [key, line] : snapshot) {
    if (curl_easy_setopt(handle, CURLOPT_COOKIELIST, line.c_str()) != CURLE_OK) {
      return Fail("cookies: cannot load a cookie");
    }
  }
  return snapshot;
}

Result<void> CookieStore::Merge(CURL* handle, const Snapshot& before) {
  curl_slist* raw = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &raw) != CURLE_OK) {
    return Fail("cookies: cannot read the cookies of a reply");
  }
  HeaderList list(raw);
  Snapshot after;
  for (curl_slist* item = list.get(); item != nullptr; item = item->next) {
    std::string line(item->data);
    if (auto key = keyOf(line)) after.emplace(std::move(*key), std::move(line));
  }
  std::lock_guard lock(mutex_);
  for (const auto& [key, line] : after) {
    auto old = before.find(key);
    if (old == before.end() || old->second != line) cookies_[key] = line;
  }
  for (const auto& [key, line] : before) {
    if (!after.contains(key)) cookies_.erase(key);
  }
  return {};
}

std::map<std::tuple<std::string, std::string, std::string>, std::string> CookieStore::Lines()
    const {
  std::lock_guard lock(mutex_);
  return cookies_;
}

}  // namespace brelvantis::http
