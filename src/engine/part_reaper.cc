// SPDX-License-Identifier: MIT
#include "engine/part_reaper.h"

#include <optional>
#include <system_error>
#include <utility>

namespace brelvantis::engine {

PartReaper::PartReaper(const WorkDir& dir) : dir_(dir) {
  for (std::size_t i = 0; i < kThreads; ++i) {
    try {
      threads_.emplace_back([this] {
        while (std::optional<std::string> name = queue_.Pop()) dir_.Remove(*name);
      });
    } catch (const std::system_error&) {
      break;  // the threads made so far do the work, or Remove does it itself
    }
  }
}

void PartReaper::Remove(std::string name) {
  if (threads_.empty() || !queue_.Push(name)) dir_.Remove(name);
}

void PartReaper::Finish() {
  queue_.Close();
  threads_.clear();  // joins each, once it has emptied the queue
}

}  // namespace brelvantis::engine
