// SPDX-License-Identifier: MIT
#include "engine/segment_entries.h"

#include <string>
#include <string_view>

#include "engine/segment_identity.h"

namespace brelvantis::engine {
namespace {

std::string rangeText(const std::optional<ByteRange>& range) {
  if (!range) return {};
  return std::to_string(range->length) + "@" + std::to_string(range->offset);
}

std::string hex(const AesBlock& block) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * block.size());
  for (std::uint8_t byte : block) out.append(1, kDigits[byte >> 4]).append(1, kDigits[byte & 15]);
  return out;
}

}  // namespace

std::vector<PartEntry> SegmentEntries(const M3u8& stream) {
  const std::string_view authorisation = PlaylistAuthorisation(stream.url);
  std::vector<PartEntry> entries;
  entries.reserve(stream.frags.size());
  for (const auto& frag : stream.frags) {
    PartEntry entry;
    entry.address = SegmentIdentity(frag->url, authorisation);
    entry.length = -1;
    entry.range = rangeText(frag->range);
    if (frag->key >= 0) {
      entry.key = stream.keys[static_cast<std::size_t>(frag->key)].digest;
      entry.iv = hex(frag->iv);
    }
    if (frag->map >= 0) {
      const fragment& section = *stream.maps[static_cast<std::size_t>(frag->map)];
      entry.section = SegmentIdentity(section.url, authorisation);
      if (section.range) entry.section += "#" + rangeText(section.range);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace brelvantis::engine
