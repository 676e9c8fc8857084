// SPDX-License-Identifier: MIT
#include "http/url.h"

#include "http/curl_handles.h"

namespace brelvantis::http {

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  if (std::size_t hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  if (std::size_t mark = url.find('?'); mark != std::string_view::npos) {
    parts.query = url.substr(mark + 1);
    url = url.substr(0, mark);
  }
  parts.beforeQuery = url;
  return parts;
}

std::string ComposeUrl(const UrlParts& parts) {
  std::string url(parts.beforeQuery);
  if (parts.query) url.append(1, '?').append(*parts.query);
  if (parts.fragment) url.append(1, '#').append(*parts.fragment);
  return url;
}

std::string RedactUrl(std::string_view url) { return std::string(SplitUrl(url).beforeQuery); }

std::string ResolveLocation(std::string_view base, std::string_view location) {
  UrlHandle handle(curl_url());
  std::string baseText(base);
  std::string locationText(location);
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, baseText.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, locationText.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
          CURLUE_OK) {
    return locationText;  // let the request itself report what is wrong with it
  }
  char* resolved = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) return locationText;
  CurlString owner(resolved);
  return std::string(resolved);
}

}  // namespace brelvantis::http
