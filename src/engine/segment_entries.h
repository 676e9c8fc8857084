// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

#include "engine/m3u8.h"
#include "engine/part_record.h"

namespace brelvantis::engine {

// What the part record says of each of stream's fragments, made when asked for, so a stream
// of a hundred thousand segments keeps no second copy of its addresses: the segment's identity
// (its address without the playlist's authorisation), its byte range, the digest of its key and
// its IV, and the initialisation section it needs. Two fragments that any of these tell apart
// never share a part. Holds a reference to stream.
class SegmentEntries {
 public:
  explicit SegmentEntries(const M3u8& stream) : stream_(stream) {}
  // The entry of fragment index, with length -1.
  PartEntry At(std::size_t index) const;

 private:
  const M3u8& stream_;
};

}  // namespace brelvantis::engine
