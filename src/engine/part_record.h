// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/error.h"
#include "engine/disk_names.h"
#include "engine/part_file.h"

namespace brelvantis::engine {

// Which segment a finished part holds: its address without the query string (which carries
// a token and may change between runs) and its length.
struct partEntry {
  std::string address;
  int64_t length = 0;
  bool operator==(const partEntry&) const = default;
};

// The record of the finished parts of one output name, kept beside them under the name
// DiskNames::Record() gives. A part counts as complete only once it is in the record: a part is
// recorded after its last byte is written, so a killed run, a short body or a part of another
// video saved under the same name is never taken for a finished segment.
//
// Format: the line "brelvantis parts 1", then one line per part, "<index> <length> <address>".
// The file is replaced whole (temporary file, then rename), never edited in place, so a reader
// sees the old record or the new one. It is not flushed to disk: losing it to a crash costs a
// fetch, never a wrong part.
class partRecord {
 public:
  // The record of names' output name in dir. A missing or unreadable file gives an empty
  // record; Found() tells whether a file was there at all.
  static partRecord Load(const workDir& dir, const DiskNames& names);

  // Whether the record file existed when loaded. Parts left by a version that kept no record
  // are judged by their size alone.
  bool Found() const { return found_; }
  const partEntry* Find(int32_t index) const;
  // Every entry, by part index.
  const std::map<int32_t, partEntry>& Entries() const { return entries_; }
  void Set(int32_t index, partEntry entry);
  // Drops every entry for which keep(index, entry) is false; true when any was dropped.
  template <class Keep>
  bool Prune(Keep keep) {
    bool dropped = false;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (keep(it->first, it->second)) {
        ++it;
      } else {
        it = entries_.erase(it);
        dropped = true;
      }
    }
    return dropped;
  }

  Result<void> Save(const workDir& dir) const;
  // Deletes the file, once the parts it names are gone.
  void Remove(const workDir& dir) const;

 private:
  explicit partRecord(const DiskNames& names)
      : fileName_(names.Record()), temporaryName_(names.RecordTemporary()) {}

  std::string fileName_;
  std::string temporaryName_;
  bool found_ = false;
  std::map<int32_t, partEntry> entries_;
};

}  // namespace brelvantis::engine
