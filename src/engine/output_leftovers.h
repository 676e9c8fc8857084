// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "engine/disk_names.h"
#include "engine/part_record.h"

namespace brelvantis::engine {

// Takes over or removes what earlier runs of this output name left beside the output; call it
// holding the lock, before the output is checked or joined. Temporary outputs of older versions
// go. The join the record names (named) is kept, as far as its first vouchedParts parts, when
// its temporary output is this run's own (ownPath) and holds at least their length: it is cut
// back to that length. Any other temporary output of this name that the record names, or that
// is at ownPath unvouched, is deleted. Returns the join kept.
std::optional<JoinedOutput> SettleTemporaryOutput(const DiskNames& names,
                                                  const std::string& ownPath,
                                                  const std::optional<JoinedOutput>& named,
                                                  std::size_t vouchedParts);

// Deletes the file at path that earlier runs left, never a directory; a link goes, not what it
// points to.
void RemoveLeftover(const std::string& path);

}  // namespace brelvantis::engine
