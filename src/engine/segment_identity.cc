// SPDX-License-Identifier: MIT
#include "engine/segment_identity.h"

namespace brelvantis::engine {

// Reduces a segment address to a form that stays the same when the playlist's query changes. The
// query taken from the playlist address is searched for in the segment's, and one whole-field
// match is cut out; without one the address is returned unchanged.
std::string_view PlaylistAuthorisation(std::string_view playlistUrl) {
  std::size_t mark = playlistUrl.find('?');
  return mark == std::string_view::npos ? std::string_view() : playlistUrl.substr(mark + 1);
}

std::string SegmentIdentity(std::string_view segmentUrl, std::string_view authorisation) {
  std::size_t mark = segmentUrl.find('?');
  if (authorisation.empty() || mark == std::string_view::npos) return std::string(segmentUrl);
  std::string_view path = segmentUrl.substr(0, mark);
  std::string_view query = segmentUrl.substr(mark + 1);
  // The fields before and after the authorisation run, which must start and end on a field
  // boundary: "t=1" is not taken out of "st=12".
  std::string_view before;
  std::string_view after;
  bool found = false;
  // A match off a boundary moves the search on by one: in "st=12&t=1", "t=1" is rejected at 1 and
  // accepted at 6.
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
  std::string identity(path);
  // The "?" goes too when no field is left: "a.ts?t=1" becomes "a.ts".
  if (!before.empty() || !after.empty()) {
    identity.append(1, '?').append(before);
    if (!before.empty() && !after.empty()) identity.append(1, '&');
    identity.append(after);
  }
  return identity;
}

}  // namespace brelvantis::engine
