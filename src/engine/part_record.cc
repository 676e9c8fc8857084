// SPDX-License-Identifier: MIT
#include "engine/part_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.h"

namespace brelvantis::engine {
namespace {

constexpr std::string_view kOldHeader = "brelvantis parts 1";
constexpr std::string_view kHeaderStart = "brelvantis parts 2";
constexpr std::string_view kPart = "part";
constexpr std::string_view kOutput = "output";
constexpr std::string_view kJoined = "joined";
// A record is a few dozen bytes a part; anything far larger is not ours.
constexpr off_t kMaxRecordBytes = off_t{256} << 20;

// The fields that name a segment, as "<name>=<value>" on a part line. Every one must be there,
// and a field that is not in this table makes the line vouch for nothing: a newer version's
// entry says something about the part that this one cannot check.
struct entryField {
  std::string_view name;
  std::string PartEntry::*member;
};
constexpr std::array<entryField, 5> kEntryFields = {{{"address", &PartEntry::address},
                                                     {"range", &PartEntry::range},
                                                     {"key", &PartEntry::key},
                                                     {"iv", &PartEntry::iv},
                                                     {"section", &PartEntry::section}}};

// Values are written with every byte that could split or end a line, and "%", as "%XX".
std::string escape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || byte == '%') {
      out.append(1, '%').append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    } else {
      out.append(1, c);
    }
  }
  return out;
}

std::optional<std::string> unescape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      out.append(1, value[i]);
      continue;
    }
    unsigned byte = 0;
    if (i + 2 >= value.size()) return std::nullopt;
    auto [end, error] = std::from_chars(value.data() + i + 1, value.data() + i + 3, byte, 16);
    if (error != std::errc() || end != value.data() + i + 3) return std::nullopt;
    out.append(1, static_cast<char>(byte));
    i += 2;
  }
  return out;
}

// The words of a line, split at single spaces; an empty word (two spaces, a space at either
// end) makes the line unreadable.
std::optional<std::vector<std::string_view>> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t space = line.find(' ');
    std::string_view word = line.substr(0, space);
    if (word.empty()) return std::nullopt;
    out.push_back(word);
    if (space == std::string_view::npos) return out;
    line.remove_prefix(space + 1);
  }
}

// "<name>=<escaped value>".
std::optional<std::pair<std::string_view, std::string>> field(std::string_view word) {
  std::size_t equals = word.find('=');
  if (equals == std::string_view::npos || equals == 0) return std::nullopt;
  std::optional<std::string> value = unescape(word.substr(equals + 1));
  if (!value) return std::nullopt;
  return std::make_pair(word.substr(0, equals), std::move(*value));
}

// "part <index> <length> <fields>" without its first word.
std::optional<std::pair<int32_t, PartEntry>> parsePart(std::span<const std::string_view> rest) {
  if (rest.size() < 3 || rest.size() > 2 + kEntryFields.size()) return std::nullopt;
  std::expected<int32_t, NumberError> index = ParseDigits<int32_t>(rest[0]);
  std::expected<int64_t, NumberError> length = ParseDigits<int64_t>(rest[1]);
  if (!index || !length) return std::nullopt;
  PartEntry entry;
  entry.length = *length;
  std::array<bool, kEntryFields.size()> seen{};
  for (std::string_view word : rest.subspan(2)) {
    auto parsed = field(word);
    if (!parsed) return std::nullopt;
    std::size_t which = 0;
    while (which < kEntryFields.size() && kEntryFields[which].name != parsed->first) ++which;
    if (which == kEntryFields.size() || seen[which]) return std::nullopt;
    seen[which] = true;
    entry.*kEntryFields[which].member = std::move(parsed->second);
  }
  if (entry.address.empty()) return std::nullopt;
  return std::make_pair(*index, std::move(entry));
}

// "brelvantis parts 2 segments=<count> playlist=<address>".
std::optional<RecordPlaylist> parseHeader(std::string_view line) {
  if (!line.starts_with(kHeaderStart) || line.size() == kHeaderStart.size() ||
      line[kHeaderStart.size()] != ' ') {
    return std::nullopt;
  }
  auto rest = words(line.substr(kHeaderStart.size() + 1));
  if (!rest || rest->size() != 2) return std::nullopt;
  auto segments = field((*rest)[0]);
  auto playlist = field((*rest)[1]);
  if (!segments || segments->first != "segments" || !playlist || playlist->first != "playlist") {
    return std::nullopt;
  }
  std::expected<int64_t, NumberError> number = ParseDigits<int64_t>(segments->second);
  if (!number) return std::nullopt;
  return RecordPlaylist{std::move(playlist->second), *number};
}

// A version 1 line: "<index> <length> <address>", the address keeping its spaces.
std::optional<std::pair<int32_t, PartEntry>> parseOldLine(std::string_view line) {
  const std::size_t afterIndex = line.find(' ');
  if (afterIndex == std::string_view::npos) return std::nullopt;
  const std::size_t afterLength = line.find(' ', afterIndex + 1);
  if (afterLength == std::string_view::npos || afterLength + 1 == line.size()) return std::nullopt;
  std::expected<int32_t, NumberError> index = ParseDigits<int32_t>(line.substr(0, afterIndex));
  std::expected<int64_t, NumberError> length =
      ParseDigits<int64_t>(line.substr(afterIndex + 1, afterLength - afterIndex - 1));
  if (!index || !length) return std::nullopt;
  PartEntry entry;
  entry.address = line.substr(afterLength + 1);
  entry.length = *length;
  return std::make_pair(*index, std::move(entry));
}

// The whole of a small plain file, or nullopt; never blocks on a FIFO.
std::optional<std::string> readSmallFile(int dirFd, const std::string& name) {
  UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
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

std::string partLine(int32_t index, const PartEntry& entry) {
  std::string line(kPart);
  line.append(1, ' ').append(std::to_string(index)).append(1, ' ');
  line.append(std::to_string(entry.length));
  for (const entryField& f : kEntryFields) {
    const std::string& value = entry.*f.member;
    if (value.empty()) continue;
    line.append(1, ' ').append(f.name).append(1, '=').append(escape(value));
  }
  line += '\n';
  return line;
}

std::string outputLine(const std::string& path) {
  std::string line(kOutput);
  line.append(1, ' ').append(escape(path)).append(1, '\n');
  return line;
}

std::string joinedLine(int32_t index, int64_t length) {
  std::string line(kJoined);
  line.append(1, ' ').append(std::to_string(index)).append(1, ' ');
  line.append(std::to_string(length)).append(1, '\n');
  return line;
}

}  // namespace

PartRecord PartRecord::Load(const WorkDir& dir, const DiskNames& names) {
  PartRecord record(names);
  std::optional<std::string> text = readSmallFile(dir.Fd(), record.fileName_);
  if (!text) return record;
  record.found_ = true;
  std::string_view rest = *text;
  std::size_t feed = rest.find('\n');
  // Another format (or a damaged file) vouches for no part.
  if (feed == std::string_view::npos) return record;
  std::string_view header = rest.substr(0, feed);
  if (header == kOldHeader) {
    record.version_ = 1;
  } else if (std::optional<RecordPlaylist> playlist = parseHeader(header)) {
    record.version_ = 2;
    record.playlist_ = std::move(playlist);
  } else {
    return record;
  }
  rest.remove_prefix(feed + 1);
  while (!rest.empty()) {
    feed = rest.find('\n');
    // A last line without its line feed was cut short.
    if (feed == std::string_view::npos) break;
    std::string_view line = rest.substr(0, feed);
    rest.remove_prefix(feed + 1);
    if (record.version_ == 1) {
      if (auto part = parseOldLine(line)) record.entries_[part->first] = std::move(part->second);
      continue;
    }
    std::optional<std::vector<std::string_view>> w = words(line);
    if (!w) continue;
    std::span<const std::string_view> args(w->data() + 1, w->size() - 1);
    if ((*w)[0] == kPart) {
      if (auto part = parsePart(args)) record.entries_[part->first] = std::move(part->second);
    } else if ((*w)[0] == kOutput && args.size() == 1) {
      std::optional<std::string> path = unescape(args[0]);
      if (path && path->starts_with('/')) record.joined_ = JoinedOutput{std::move(*path), {}};
    } else if ((*w)[0] == kJoined && args.size() == 2 && record.joined_) {
      std::expected<int32_t, NumberError> index = ParseDigits<int32_t>(args[0]);
      std::expected<int64_t, NumberError> length = ParseDigits<int64_t>(args[1]);
      std::vector<int64_t>& offsets = record.joined_->offsets;
      // Parts are joined in order, each one making the output longer or leaving it as it was.
      if (index && length && static_cast<std::size_t>(*index) == offsets.size() &&
          (offsets.empty() || *length >= offsets.back())) {
        offsets.push_back(*length);
      }
    }
  }
  return record;
}

const PartEntry* PartRecord::Find(int32_t index) const {
  auto it = entries_.find(index);
  return it == entries_.end() ? nullptr : &it->second;
}

void PartRecord::Set(int32_t index, PartEntry entry) { entries_[index] = std::move(entry); }

Result<void> PartRecord::Save(const WorkDir& dir, const RecordPlaylist& playlist) {
  std::string text(kHeaderStart);
  text.append(" segments=").append(std::to_string(playlist.segments));
  text.append(" playlist=").append(escape(playlist.address)).append(1, '\n');
  for (const auto& [index, entry] : entries_) text += partLine(index, entry);
  if (joined_) {
    text += outputLine(joined_->output);
    for (std::size_t i = 0; i < joined_->offsets.size(); ++i) {
      text += joinedLine(static_cast<int32_t>(i), joined_->offsets[i]);
    }
  }
  appendFd_ = UniqueFd();
  // Only one run per output name holds its lock, so the temporary name is ours alone.
  Result<UniqueFd> fd = dir.Create(temporaryName_, O_APPEND);
  if (!fd) return Forward(fd.error());
  Result<void> written = WriteAll(fd->Get(), text, dir.PathOf(temporaryName_));
  if (written && ::renameat(dir.Fd(), temporaryName_.c_str(), dir.Fd(), fileName_.c_str()) == 0) {
    // The descriptor now writes the record itself.
    appendFd_ = std::move(*fd);
    path_ = dir.PathOf(fileName_);
    found_ = true;
    version_ = 2;
    playlist_ = playlist;
    return {};
  }
  Error error = !written ? written.error()
                         : ErrnoError("rename " + dir.PathOf(temporaryName_) + " to",
                                      dir.PathOf(fileName_), errno);
  dir.Remove(temporaryName_);
  return std::unexpected(error);
}

Result<void> PartRecord::append(std::string_view line) const {
  if (!appendFd_.Valid()) return Fail("the part record " + fileName_ + " is not open");
  // One write of the whole line: lines from several workers never interleave, and a line cut
  // short (a full disk) is torn, never read as another.
  for (;;) {
    ssize_t n = ::write(appendFd_.Get(), line.data(), line.size());
    if (n == static_cast<ssize_t>(line.size())) return {};
    if (n < 0 && errno == EINTR) continue;
    return std::unexpected(ErrnoError("write", path_, n < 0 ? errno : ENOSPC));
  }
}

Result<void> PartRecord::AppendPart(int32_t index, const PartEntry& entry) const {
  return append(partLine(index, entry));
}

Result<void> PartRecord::AppendOutput(const std::string& path) const {
  return append(outputLine(path));
}

Result<void> PartRecord::AppendJoined(int32_t index, int64_t length) const {
  return append(joinedLine(index, length));
}

void PartRecord::Remove(const WorkDir& dir) const { dir.Remove(fileName_); }

}  // namespace brelvantis::engine
