// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/error.h"
#include "engine/part_file.h"

namespace brelvantis::engine {

// The longest output name (without ".mp4.ts") whose output, parts and side files all fit the
// name limit of the current directory and of workDir: a part adds ".mp4.ts.part" and up to
// ten digits.
std::size_t MaxOutputNameBytes(const std::string& workDir);

// Fails unless the output could be written at outPath: its directory takes a new file, and
// nothing at outPath is a directory. Leaves nothing behind.
Result<void> CheckOutputWritable(const std::string& outPath);

// Appends the parts (names in dir) in order to a new temporary file beside outPath, deleting
// each once it is in, then flushes it to disk and renames it over outPath. Until that rename
// an existing file at outPath stays as it was. On failure the temporary file is removed and
// the parts not yet appended stay for the next run.
Result<void> JoinParts(const workDir& dir, const std::vector<std::string>& parts,
                       const std::string& outPath);

}  // namespace brelvantis::engine
