// SPDX-License-Identifier: MIT
#include "engine/segment_identity.h"

#include "http/url.h"

namespace brelvantis::engine {

std::string_view PlaylistAuthorisation(std::string_view playlistUrl) {
  return http::SplitUrl(playlistUrl).query.value_or(std::string_view());
}

std::string SegmentIdentity(std::string_view segmentUrl, std::string_view authorisation) {
  http::UrlParts parts = http::SplitUrl(segmentUrl);
  if (authorisation.empty() || !parts.query) return std::string(segmentUrl);
  std::string_view query = *parts.query;
  // The fields before and after the authorisation run, which must start and end on a field
  // boundary: "t=1" is not taken out of "st=12".
  std::string_view before;
  std::string_view after;
  bool found = false;
  for (std::size_t at = query.find(authorisation); at != std::string_view::npos;
       at = query.find(authorisation, at + 1)) {
    std::size_t end = at + authorisation.size();
    if ((at == 0 || query[at - 1] == '&') && (end == query.size() || query[end] == '&')) {
      before = query.substr(0, at == 0 ? 0 : at - 1);
      after = end == query.size() ? std::string_view() : query.substr(end + 1);
      found = true;
      break;
    }
  }
  if (!found) return std::string(segmentUrl);
  std::string kept(before);
  if (!before.empty() && !after.empty()) kept.append(1, '&');
  kept.append(after);
  parts.query = kept.empty() ? std::nullopt : std::optional<std::string_view>(kept);
  return http::ComposeUrl(parts);
}

}  // namespace brelvantis::engine
