// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/error.h"
#include "engine/disk_names.h"
#include "engine/part_file.h"

namespace brelvantis::engine {

// The longest output name (without its extension) whose output, parts and side files all fit
// the name limit of the current directory and of workDir.
std::size_t MaxOutputNameBytes(const std::string& workDir);

// Fails unless the output could be written at names.Output(): its directory takes a new file,
// and nothing there is a directory. Leaves nothing behind.
Result<void> CheckOutputWritable(const DiskNames& names);

// Appends the parts (names in dir) in order to a new temporary output, deleting each once it
// is in, then flushes it to disk and renames it over names.Output(). Until that rename an
// existing output stays as it was. On failure the temporary output is removed and the parts
// not yet appended stay for the next run.
Result<void> JoinParts(const workDir& dir, const std::vector<std::string>& parts,
                       const DiskNames& names);

}  // namespace brelvantis::engine
