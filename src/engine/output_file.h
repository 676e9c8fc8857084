// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"
#include "engine/disk_names.h"
#include "engine/file_descriptor.h"

namespace brelvantis::engine {

// The longest output name (without its extension) whose output, parts and side files all fit
// the name limit of outputDir and of workDir.
std::size_t MaxOutputNameBytes(const std::string& outputDir, const std::string& workDir);

// The path of names.TemporaryOutput() in outputDir.
std::string TemporaryOutputPath(const std::string& outputDir, const DiskNames& names);

// Fails unless the output could be written at names.Output(): its directory takes a new file
// (or the temporary output at temporary, when there is one, can be written), and nothing there
// is a directory. Leaves everything as it was.
Result<void> CheckOutputWritable(const DiskNames& names, const std::string& temporary);

// Opens for writing the temporary output at path that a run left, refusing anything but a
// plain file of ours with a single name.
Result<UniqueFd> OpenOwnOutput(const std::string& path);

// The directory of the file at path: what comes before its last "/", "." when it has none.
std::string DirectoryOf(const std::string& path);

}  // namespace brelvantis::engine
