// SPDX-License-Identifier: MIT
#include "cli/distinct_names.h"

#include <set>

namespace brelvantis::cli {

std::vector<std::string> DistinctNames(std::size_t count, const TaggedName& nameOf) {
  std::vector<std::string> names;
  std::set<std::string> own;  // every item's own name: a tagged one never takes it from its item
  for (std::size_t i = 0; i < count; ++i) {
    names.push_back(nameOf(i, ""));
    own.insert(names.back());
  }
  std::set<std::string> taken;
  for (std::size_t i = 0; i < count; ++i) {
    if (taken.insert(names[i]).second) continue;
    // The own names and the taken ones are finite, so some number is free.
    for (int n = 2;; ++n) {
      std::string tagged = nameOf(i, " (" + std::to_string(n) + ")");
      if (!own.contains(tagged) && taken.insert(tagged).second) {
        names[i] = std::move(tagged);
        break;
      }
    }
  }
  return names;
}

}  // namespace brelvantis::cli
