// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/aes128_cbc.h"
#include "engine/fragment.h"

namespace brelvantis::engine {

// A key of the stream, fetched once per address when the playlist is opened. Its bytes stay in
// memory: only the digest may be written anywhere.
struct StreamKey {
  std::string url;     // resolved address
  AesBlock bytes{};    // the AES-128 key
  std::string digest;  // KeyDigest(bytes)
};

// What a stream's fragments point at beyond themselves: the keys and initialisation sections
// they name by index (fragment::key, fragment::map), and the address the playlist came from.
// New fills it; it is read-only from then on, so workers share it.
struct StreamResources {
  // The address the playlist was fetched from; its query is the service's authorisation text,
  // which the part record leaves out of segment identities.
  std::string playlistUrl;
  // The keys fragments and sections are encrypted with, by fragment::key; each once.
  std::vector<StreamKey> keys;
  // The initialisation sections, by fragment::map, each a resource of its own (no duration).
  // Only sections that some fragment needs, in the order fragments first need them, and each
  // distinct one (address, range, key and IV) once, however often the playlist returns to it.
  std::vector<std::shared_ptr<fragment>> maps;
};

}  // namespace brelvantis::engine
