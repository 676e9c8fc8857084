// SPDX-License-Identifier: MIT
#include <string>
#include <string_view>

#include "http/client.h"
#include "http/curl_handles.h"

namespace brelvantis::http {

// Cuts addresses down for display and resolves redirect targets through libcurl's URL parser. An
// address with neither "?" nor "#" is kept whole, since the npos cut then takes everything.
std::string RedactUrl(std::string_view url) {
  std::size_t cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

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
