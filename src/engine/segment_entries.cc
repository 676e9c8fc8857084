// SPDX-License-Identifier: MIT
#include "engine/segment_entries.h"

#include <string>
#include <string_view>

#include "engine/segment_identity.h"

namespace brelvantis::engine {
namespace {

// Builds the part record's entry for one fragment on request. At takes the authorisation from the
// stream's own address, strips it from the segment and section addresses, and writes ranges and
// the IV as text through the two helpers.
std::string rangeText(const std::optional<ByteRange>& range) {
  if (!range) return {};
  std::string text = std::to_string(range->length);
  return text.append(1, '@').append(std::to_string(range->offset));
}

std::string hex(const AesBlock& block) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * block.size());
  // High four bits first, so 0x0A gives "0a" and each byte fills exactly two digits.
  for (std::uint8_t byte : block) out.append(1, kDigits[byte >> 4]).append(1, kDigits[byte & 15]);
  return out;
}

}  // namespace

PartEntry SegmentEntries::At(std::size_t index) const {
  const std::string_view authorisation = PlaylistAuthorisation(resources_.playlistUrl);
  const fragment& frag = *frags_[index];
  PartEntry entry;
  entry.address = SegmentIdentity(frag.url, authorisation);
  entry.length = -1;
  entry.range = rangeText(frag.range);
  if (frag.key >= 0) {
    entry.key = resources_.keys[static_cast<std::size_t>(frag.key)].digest;
    entry.iv = hex(frag.iv);
  }
  if (frag.map >= 0) {
    const fragment& section = *resources_.maps[static_cast<std::size_t>(frag.map)];
    entry.section = SegmentIdentity(section.url, authorisation);
    // Appended piece by piece: g++ 12 at -O2 warns (-Wrestrict) on "#" + a temporary string.
    if (section.range) entry.section.append(1, '#').append(rangeText(section.range));
  }
  return entry;
}

}  // namespace brelvantis::engine
