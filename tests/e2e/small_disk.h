// SPDX-License-Identifier: MIT
#pragma once

// The program run on a small file system of its own: a tmpfs mounted in a user and mount
// namespace that only the run sees (unshare -rm), so that no root is needed, and nothing can
// skip for want of it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace brelvantis::testing {

// Runs the program with args on a tmpfs of sizeBytes mounted at disk (an empty directory): its
// TMPDIR is disk/tmp and its current directory disk/work. The tmpfs goes with the run, so what
// the run left on it is copied into keep (an existing directory) when the program has ended.
inline ProcessResult RunOnSmallDisk(const std::vector<std::string>& args, RunOptions options,
                                    const std::filesystem::path& disk, int64_t sizeBytes,
                                    const std::filesystem::path& keep) {
  static const std::string kScript = R"(size=$1 disk=$2 keep=$3
shift 3
mount -t tmpfs -o "size=$size" brelvantis-test "$disk" || exit 125
mkdir "$disk/tmp" "$disk/work" && cd "$disk/work" || exit 125
status=0
"$@" || status=$?
cp -a "$disk/." "$keep/" || exit 125
exit "$status"
)";
  std::vector<std::string> wrapped{"-rm",         "sh",          "-c",
                                   kScript,       "sh",          std::to_string(sizeBytes),
                                   disk.string(), keep.string(), BRELVANTIS_BIN};
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  for (auto& [name, value] : options.env) {
    if (name == "TMPDIR") value = (disk / "tmp").string();
  }
  options.workingDir = disk.string();
  return RunBinary(BRELVANTIS_UNSHARE_BIN, wrapped, options);
}

}  // namespace brelvantis::testing
