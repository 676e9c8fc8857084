// SPDX-License-Identifier: MIT
#include "engine/disk_names.h"

#include <algorithm>
#include <limits>

#include "core/decimal.h"
#include "engine/digest.h"

namespace brelvantis::engine {
namespace {

// Builds the names by joining strings and reads two kinds of them back, without touching the disk.
// Each name of a download is Output() plus a suffix, so a prefix test ties a file to its output.
// Two pairings must survive any change of a suffix: PartIndex has to undo exactly what Part
// writes, and LongestSuffix has to cover the longest name built here.
constexpr std::string_view kWorkDirName = "/.brelvantis-ripper";
constexpr std::string_view kFallbackWorkDirName = "/brelvantis/parts";
// Every other name of an output name starts with its output's.
constexpr std::string_view kOutputSuffix = ".mp4.ts";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kRecordSuffix = ".parts";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kPartialSuffix = ".partial";
// Of the working directory's SHA-256, in hexadecimal, in the temporary output's name.
constexpr std::size_t kWorkDirTagLength = 8;
// Older versions joined into "<output>.<tag>.tmp", the tag six hexadecimal digits.
constexpr std::size_t kOldTagLength = 6;
// digits10 is 9 for int32_t, and one more makes the 10 digits of 2147483647.
constexpr std::size_t kLongestIndex = std::numeric_limits<int32_t>::digits10 + 1;

}  // namespace

std::string WorkDirUnder(const char* tmp) {
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  // kWorkDirName brings its own "/": "/tmp/" and "/" must not give "//" in every path shown.
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  // A tmp of "/" has been stripped to nothing by now and gives "/.brelvantis-ripper".
  dir += kWorkDirName;
  return dir;
}

std::optional<std::string> FallbackWorkDir(const char* xdgCacheHome, const char* home) {
  std::string cache;
  // Testing the first character refuses an empty value as well as a relative one.
  if (xdgCacheHome != nullptr && *xdgCacheHome == '/') {
    cache = xdgCacheHome;
  } else if (home != nullptr && *home == '/') {
    cache = home;
    while (cache.ends_with('/')) cache.pop_back();
    cache += "/.cache";
  } else {
    return std::nullopt;
  }
  while (cache.ends_with('/')) cache.pop_back();
  cache += kFallbackWorkDirName;
  return cache;
}

std::string DiskNames::Output() const {
  std::string name = output_;
  name += kOutputSuffix;
  return name;
}

std::string DiskNames::TemporaryOutput() const {
  std::string name = Output();
  // The tag is taken from workDir_ as spelled, so another spelling of the same directory gives
  // another name.
  name.append(".").append(Sha256Hex(workDir_).substr(0, kWorkDirTagLength)).append(kPartialSuffix);
  return name;
}

bool DiskNames::IsOldTemporaryOutput(std::string_view name) const {
  const std::string output = Output();
  // The exact size leaves no room between output and suffix, so the tagged name from
  // TemporaryOutput, 9 characters longer, does not match.
  if (name.size() == output.size() + kPartialSuffix.size() && name.starts_with(output) &&
      name.ends_with(kPartialSuffix)) {
    return true;
  }
  // For output name "a", "a.mp4.ts.0a1b2c.tmp" has 8 + 1 + 6 + 4 = 19 characters and passes. The
  // size is compared first, which keeps the index of the dot in range.
  if (name.size() != output.size() + 1 + kOldTagLength + kTemporarySuffix.size() ||
      !name.starts_with(output) || !name.ends_with(kTemporarySuffix) ||
      name[output.size()] != '.') {
    return false;
  }
  std::string_view tag = name.substr(output.size() + 1, kOldTagLength);
  return tag.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string DiskNames::Part(int32_t index) const {
  std::string name = Output();
  name.append(kPartSuffix).append(std::to_string(index));
  return name;
}

std::optional<int32_t> DiskNames::PartIndex(std::string_view name) const {
  std::string prefix = Output();
  prefix += kPartSuffix;
  if (!name.starts_with(prefix)) return std::nullopt;
  // The record's name also starts with this prefix, since ".parts" begins with ".part"; what
  // remains of it, "s", is not a number and is refused below.
  std::string_view digits = name.substr(prefix.size());
  // Part() never writes a leading zero.
  if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  std::expected<int32_t, NumberError> index = ParseDigits<int32_t>(digits);
  if (!index) return std::nullopt;
  return *index;
}

std::string DiskNames::Record() const {
  std::string name = Output();
  name += kRecordSuffix;
  return name;
}

std::string DiskNames::RecordTemporary() const {
  std::string name = Record();
  name += kTemporarySuffix;
  return name;
}

std::string DiskNames::Lock() const {
  std::string name = Output();
  name += kLockSuffix;
  return name;
}

// The largest entry is the temporary output's, 1 + 8 + 8 = 17, against 5 + 10 = 15 for a part;
// with the 7 of kOutputSuffix the result is 24. A new kind of name needs its own entry here.
std::size_t DiskNames::LongestSuffix() {
  return kOutputSuffix.size() + std::max({
                                    kPartSuffix.size() + kLongestIndex,
                                    kRecordSuffix.size() + kTemporarySuffix.size(),
                                    kLockSuffix.size(),
                                    1 + kWorkDirTagLength + kPartialSuffix.size(),
                                });
}

}  // namespace brelvantis::engine
