// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "engine/disk_names.h"
#include "engine/file_descriptor.h"
#include "engine/work_dir.h"

namespace brelvantis::engine {

// Which segment a finished part holds, and its length. Every field but length names the
// segment, and a part is reused only for an entry equal in all of them; a field added here
// gets one row in the record's field table (part_record.cc). The part holds the segment's bytes
// as fetched: under a key, its ciphertext.
struct PartEntry {
  std::string address;  // SegmentIdentity() of the segment's resolved address
  int64_t length = 0;
  std::string range{};    // "<length>@<offset>" of a byte range; empty: the whole resource
  std::string key{};      // KeyDigest() of the key it is deciphered with; empty: clear
  std::string iv{};       // that key's IV in hexadecimal; empty: clear
  std::string section{};  // identity and range of the initialisation section it needs, if any
  bool operator==(const PartEntry&) const = default;
  // The same segment, whatever the length.
  bool SameSegment(const PartEntry& other) const {
    return address == other.address && range == other.range && key == other.key && iv == other.iv &&
           section == other.section;
  }
};

// The playlist a record is about: its address without the query, and its segment count.
struct RecordPlaylist {
  std::string address;
  int64_t segments = 0;
  bool operator==(const RecordPlaylist&) const = default;
};

// How far a join got: the temporary output at the absolute path output holds the parts 0 to
// offsets.size() - 1 in order, and offsets[i] is its length once part i was in.
struct JoinedOutput {
  std::string output;
  std::vector<int64_t> offsets;
  bool operator==(const JoinedOutput&) const = default;
};

// The journal of one output name's finished parts and of its join, kept beside the parts under
// the name DiskNames::Record() gives. A part counts as complete only once its line is in: the
// line is written after the part's last byte, so a killed run, a short body or a part of
// another video saved under the same name is never taken for a finished segment.
//
// Format (version 2), one line each, values escaped so that they hold no space or control
// character ("%" and two hexadecimal digits):
//   brelvantis parts 2 segments=<count> playlist=<address without query>
//   part <index> <length> address=<segment identity> [range=…] [key=…] [iv=…] [section=…]
//   output <absolute path of the temporary output>      (a join starts afresh)
//   joined <index> <output length>                      (part index is in the output)
// Lines are appended while the run goes (one write each, never flushed: losing them to a crash
// costs a fetch, never a wrong part); the file is rewritten whole, through a temporary file and
// a rename, only when a run starts. A line that does not read exactly so (a torn last line, a
// field this version does not know) vouches for nothing; a later part line for an index wins.
// A field that is empty is left out of its line (a clear, whole segment has only its address).
// Version 1 ("brelvantis parts 1", then "<index> <length> <address without query>") is read
// too, and rewritten as version 2 at the next start.
class PartRecord {
 public:
  // The record of names' output name in dir. A missing or unreadable file gives an empty
  // record; Found() tells whether a file was there at all.
  static PartRecord Load(const WorkDir& dir, const DiskNames& names);

  PartRecord(PartRecord&&) = default;
  PartRecord& operator=(PartRecord&&) = default;

  // Whether the record file existed when loaded. Parts left by a version that kept no record
  // are judged by their size alone.
  bool Found() const { return found_; }
  // 2 for this format, 1 for the old one, 0 for none or one this version cannot read.
  int Version() const { return version_; }
  // The playlist a version 2 record is about.
  const std::optional<RecordPlaylist>& Playlist() const { return playlist_; }

  const PartEntry* Find(int32_t index) const;
  // Every entry, by part index.
  const std::map<int32_t, PartEntry>& Entries() const { return entries_; }
  void Set(int32_t index, PartEntry entry);
  void Clear() { entries_.clear(); }
  // Drops every entry for which keep(index, entry) is false.
  template <class Keep>
  void Prune(Keep keep) {
    std::erase_if(entries_, [&](const auto& item) { return !keep(item.first, item.second); });
  }
  // The join a run left, when the record names one.
  const std::optional<JoinedOutput>& Joined() const { return joined_; }
  void SetJoined(std::optional<JoinedOutput> joined) { joined_ = std::move(joined); }

  // Rewrites the file whole as a version 2 record about playlist, holding what this record
  // holds now, and keeps it open for the Append calls of this run.
  Result<void> Save(const WorkDir& dir, const RecordPlaylist& playlist);
  // Each appends one line to the saved file with one write; safe from several threads at once.
  Result<void> AppendPart(int32_t index, const PartEntry& entry) const;
  Result<void> AppendOutput(const std::string& path) const;
  Result<void> AppendJoined(int32_t index, int64_t length) const;
  // Deletes the file, once the parts it names are gone.
  void Remove(const WorkDir& dir) const;

 private:
  explicit PartRecord(const DiskNames& names)
      : fileName_(names.Record()), temporaryName_(names.RecordTemporary()) {}
  Result<void> append(std::string_view line) const;

  std::string fileName_;
  std::string temporaryName_;
  std::string path_;  // of the saved file, for error texts
  bool found_ = false;
  int version_ = 0;
  std::optional<RecordPlaylist> playlist_;
  std::map<int32_t, PartEntry> entries_;
  std::optional<JoinedOutput> joined_;
  UniqueFd appendFd_;
};

}  // namespace brelvantis::engine
