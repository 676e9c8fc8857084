// SPDX-License-Identifier: MIT
#include "engine/disk_names.h"

#include <algorithm>
#include <limits>

namespace brelvantis::engine {
namespace {

constexpr std::string_view kWorkDirName = "/.brelvantis-ripper";
// Every other name of an output name starts with its output's.
constexpr std::string_view kOutputSuffix = ".mp4.ts";
constexpr std::string_view kPartSuffix = ".part";
constexpr std::string_view kRecordSuffix = ".parts";
constexpr std::string_view kLockSuffix = ".lock";
constexpr std::string_view kTemporarySuffix = ".tmp";
// TemporaryOutput's tag: six hexadecimal digits.
constexpr std::size_t kLongestTag = 6;
constexpr std::size_t kLongestIndex = std::numeric_limits<int32_t>::digits10 + 1;

}  // namespace

std::string WorkDirUnder(const char* tmp) {
  std::string dir = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  // kWorkDirName brings its own "/": "/tmp/" and "/" must not give "//" in every path shown.
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  dir += kWorkDirName;
  return dir;
}

std::string PrivateWorkDir(const std::string& workDir, uid_t uid) {
  return workDir + "-" + std::to_string(uid);
}

std::string DiskNames::Output() const {
  std::string name = output_;
  name += kOutputSuffix;
  return name;
}

std::string DiskNames::TemporaryOutput(std::string_view tag) const {
  std::string name = Output();
  name.append(1, '.').append(tag).append(kTemporarySuffix);
  return name;
}

std::string DiskNames::Part(int32_t index) const {
  std::string name = Output();
  name.append(kPartSuffix).append(std::to_string(index));
  return name;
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

std::size_t DiskNames::LongestSuffix() {
  return kOutputSuffix.size() + std::max({
                                    kPartSuffix.size() + kLongestIndex,
                                    kRecordSuffix.size() + kTemporarySuffix.size(),
                                    kLockSuffix.size(),
                                    1 + kLongestTag + kTemporarySuffix.size(),
                                });
}

}  // namespace brelvantis::engine
