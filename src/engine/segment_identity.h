// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace brelvantis::engine {

// The authorisation text the service appended to a playlist's address: its query as
// http::SplitUrl finds it; "" when it has none. It changes from one run to the next.
std::string_view PlaylistAuthorisation(std::string_view playlistUrl);

// Which segment a resolved address names, as the part record keeps it: the address with the
// playlist's authorisation text (one run of whole "&"-separated fields in its query) taken out
// and everything else kept, a fragment too, so two segments that differ only in their own query
// stay apart while a new token for the same video changes nothing.
std::string SegmentIdentity(std::string_view segmentUrl, std::string_view authorisation);

}  // namespace brelvantis::engine
