// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace brelvantis::engine {

// The working directory under the temporary directory tmp ($TMPDIR): "<tmp>/.brelvantis-ripper",
// with /tmp for a null or empty tmp; the "/"s that tmp ends in are not doubled.
std::string WorkDirUnder(const char* tmp);

// The working directory for when the shared one under TMPDIR is not ours:
// "${XDG_CACHE_HOME:-$HOME/.cache}/brelvantis/parts", from the values of those two variables
// (null when unset). A relative XDG_CACHE_HOME counts as unset, as the XDG rules say; nullopt
// when neither gives an absolute path.
std::optional<std::string> FallbackWorkDir(const char* xdgCacheHome, const char* home);

// Every name one download puts on disk, built from its output name. The parts, their record
// and the lock are names inside the working directory (opened relative to it, never as paths);
// the output and its temporary files are paths beside where the output goes.
class DiskNames {
 public:
  // output: the output name without its extension; it never contains "/".
  DiskNames(std::string workDir, std::string output)
      : workDir_(std::move(workDir)), output_(std::move(output)) {}

  // The directory the names of parts, record and lock are opened in.
  const std::string& WorkDirPath() const { return workDir_; }

  // The finished download: "<output>.mp4.ts".
  std::string Output() const;
  // The output while it is joined: "<Output()>.<tag>.partial", the tag the first 8 hexadecimal
  // digits of the SHA-256 of WorkDirPath(). One name per output name and working directory: a
  // run that holds the locks finds what a killed run of its own left there and takes it over or
  // removes it, and never takes for its own the join of a run with another working directory,
  // whose record vouches for it.
  std::string TemporaryOutput() const;
  // Whether name is a temporary output that an older version left: "<Output()>.<6 hex>.tmp", or
  // "<Output()>.partial", a name that every working directory shared.
  bool IsOldTemporaryOutput(std::string_view name) const;

  // The fragment at index in the playlist, as fetched: "<Output()>.part<index>".
  std::string Part(int32_t index) const;
  // The index of the part called name, as Part(index) spells it; nullopt for any other name.
  std::optional<int32_t> PartIndex(std::string_view name) const;
  // Which segment each finished part holds: "<Output()>.parts".
  std::string Record() const;
  // The record while it is rewritten, before it replaces Record(): "<Record()>.tmp".
  std::string RecordTemporary() const;
  // Held by the one run that may touch this output name's files: "<Output()>.lock", one in the
  // working directory, one beside the output.
  std::string Lock() const;

  // What any of these names adds to the output name at most, so the longest output name whose
  // files all fit a directory's name limit is that limit minus this.
  static std::size_t LongestSuffix();

 private:
  std::string workDir_;
  std::string output_;
};

}  // namespace brelvantis::engine
