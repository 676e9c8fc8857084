// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "engine/m3u8.h"
#include "engine/part_record.h"

namespace brelvantis::engine {

// What the part record says of each of stream's fragments, by index, with length -1: the
// segment's identity (its address without the playlist's authorisation), its byte range, the
// digest of its key and its IV, and the initialisation section it needs. Two fragments that
// any of these tell apart never share a part.
std::vector<PartEntry> SegmentEntries(const M3u8& stream);

}  // namespace brelvantis::engine
