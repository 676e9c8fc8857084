// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/fragment.h"
#include "engine/part_record.h"
#include "engine/stream_resources.h"

namespace brelvantis::engine {

// What the part record says of each of a stream's fragments, made when asked for, so a stream
// of a hundred thousand segments keeps no second copy of its addresses: the segment's identity
// (its address without the playlist's authorisation), its byte range, the digest of its key and
// its IV, and the initialisation section it needs. Two fragments that any of these tell apart
// never share a part. Holds references to frags and to resources, which their keys and sections
// are in.
class SegmentEntries {
 public:
  SegmentEntries(const std::vector<std::shared_ptr<fragment>>& frags,
                 const StreamResources& resources)
      : frags_(frags), resources_(resources) {}
  // The entry of fragment index, with length -1.
  PartEntry At(std::size_t index) const;

 private:
  const std::vector<std::shared_ptr<fragment>>& frags_;
  const StreamResources& resources_;
};

}  // namespace brelvantis::engine
