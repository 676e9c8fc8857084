// SPDX-License-Identifier: MIT
#include "engine/part_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

namespace brelvantis::engine {
namespace {

constexpr std::string_view kHeader = "brelvantis parts 1";
// A record is a few dozen bytes a part; anything far larger is not ours.
constexpr off_t kMaxRecordBytes = off_t{64} << 20;

// "<index> <length> <address>"; false for anything else.
bool parseLine(std::string_view line, int32_t& index, partEntry& entry) {
  const char* end = line.data() + line.size();
  auto [afterIndex, indexError] = std::from_chars(line.data(), end, index);
  if (indexError != std::errc() || index < 0 || afterIndex == end || *afterIndex != ' ') {
    return false;
  }
  auto [afterLength, lengthError] = std::from_chars(afterIndex + 1, end, entry.length);
  if (lengthError != std::errc() || entry.length < 0 || afterLength == end || *afterLength != ' ') {
    return false;
  }
  entry.address.assign(afterLength + 1, end);
  return !entry.address.empty();
}

// The whole of a small plain file, or nullopt; never blocks on a FIFO.
std::optional<std::string> readSmallFile(int dirFd, const std::string& name) {
  uniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxRecordBytes) {
    return std::string();  // something is there, but not a record we can use
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd.Get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

}  // namespace

partRecord partRecord::Load(const workDir& dir, const DiskNames& names) {
  partRecord record(names);
  std::optional<std::string> text = readSmallFile(dir.Fd(), record.fileName_);
  if (!text) return record;
  record.found_ = true;
  std::string_view rest = *text;
  std::size_t feed = rest.find('\n');
  // Another format (or a damaged file) vouches for no part.
  if (feed == std::string_view::npos || rest.substr(0, feed) != kHeader) return record;
  rest.remove_prefix(feed + 1);
  while (!rest.empty()) {
    feed = rest.find('\n');
    // A last line without its line feed was cut short.
    if (feed == std::string_view::npos) break;
    int32_t index = 0;
    partEntry entry;
    if (parseLine(rest.substr(0, feed), index, entry)) record.entries_[index] = std::move(entry);
    rest.remove_prefix(feed + 1);
  }
  return record;
}

const partEntry* partRecord::Find(int32_t index) const {
  auto it = entries_.find(index);
  return it == entries_.end() ? nullptr : &it->second;
}

void partRecord::Set(int32_t index, partEntry entry) { entries_[index] = std::move(entry); }

Result<void> partRecord::Save(const workDir& dir) const {
  std::string text(kHeader);
  text += '\n';
  for (const auto& [index, entry] : entries_) {
    text.append(std::to_string(index)).append(1, ' ').append(std::to_string(entry.length));
    text.append(1, ' ').append(entry.address).append(1, '\n');
  }
  // Only one run per output name holds its lock, so the temporary name is ours alone.
  Result<uniqueFd> fd = dir.Create(temporaryName_);
  if (!fd) return Forward(fd.error());
  Result<void> written = WriteAll(fd->Get(), text, dir.PathOf(temporaryName_));
  Result<void> closed = fd->Close(dir.PathOf(temporaryName_));
  if (written && closed &&
      ::renameat(dir.Fd(), temporaryName_.c_str(), dir.Fd(), fileName_.c_str()) == 0) {
    return {};
  }
  Error error = !written  ? written.error()
                : !closed ? closed.error()
                          : ErrnoError("rename " + dir.PathOf(temporaryName_) + " to",
                                       dir.PathOf(fileName_), errno);
  dir.Remove(temporaryName_);
  return std::unexpected(error);
}

void partRecord::Remove(const workDir& dir) const { dir.Remove(fileName_); }

}  // namespace brelvantis::engine
