// SPDX-License-Identifier: MIT
#include "engine/part_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/disk_names.h"
#include "engine/work_dir.h"
#include "unit/engine/scratch.h"

namespace brelvantis::engine {

void PrintTo(const JoinedOutput& join, std::ostream* os) {
  *os << "{\"" << join.output << "\", " << ::testing::PrintToString(join.offsets) << "}";
}

void PrintTo(const PartEntry& entry, std::ostream* os) {
  *os << "{\"" << entry.address << "\", " << entry.length << ", range \"" << entry.range
      << "\", key \"" << entry.key << "\", iv \"" << entry.iv << "\", section \"" << entry.section
      << "\"}";
}

namespace {

using testing::ScratchDir;
using testing::WriteFile;
using Entries = std::map<int32_t, PartEntry>;

const std::string kHeader = "brelvantis parts 1\n";

// The record of the output name "show" in a fresh working directory.
struct recordFiles {
  ScratchDir scratch;
  DiskNames names{scratch.Work(), "show"};
  WorkDir dir = open(scratch.Work());

  static WorkDir open(const std::string& path) {
    Result<WorkDir> opened = WorkDir::Open(path);
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }
  void Write(const std::string& text) const { WriteFile(dir.PathOf(names.Record()), text); }
  PartRecord Load() const { return PartRecord::Load(dir, names); }
};

// line between two good entries, 0 and 2.
std::string between(const std::string& line) {
  return kHeader + "0 3 http://cdn/a.ts\n" + line + "\n2 5 http://cdn/c.ts\n";
}
const Entries kGoodEntries = {{0, {"http://cdn/a.ts", 3}}, {2, {"http://cdn/c.ts", 5}}};

struct RecordCase {
  const char* name;
  std::optional<std::string> text;  // nullopt: no record file at all
  bool found;
  Entries survive;
  friend void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }
};

class PartRecordLoad : public ::testing::TestWithParam<RecordCase> {
 protected:
  recordFiles files;
};

// A part is trusted only through its entry, so a line that does not read exactly as the format
// says vouches for nothing, and the good lines around it still count.
TEST_P(PartRecordLoad, KeepsOnlyWholeWellFormedLines) {
  const RecordCase& c = GetParam();
  if (c.text) files.Write(*c.text);

  PartRecord record = files.Load();

  EXPECT_EQ(record.Found(), c.found);
  EXPECT_EQ(record.Entries(), c.survive);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PartRecordLoad,
    ::testing::Values(
        RecordCase{"no_file", std::nullopt, false, {}}, RecordCase{"empty_file", "", true, {}},
        RecordCase{"header_only", kHeader, true, {}},
        RecordCase{"header_without_line_feed", "brelvantis parts 1", true, {}},
        RecordCase{"other_version", "brelvantis parts 2\n0 3 http://cdn/a.ts\n", true, {}},
        RecordCase{"no_header", "0 3 http://cdn/a.ts\n", true, {}},
        RecordCase{"entries_in_any_order", kHeader + "2 5 http://cdn/c.ts\n0 3 http://cdn/a.ts\n",
                   true, kGoodEntries},
        RecordCase{
            "zero_length", kHeader + "0 0 http://cdn/a.ts\n", true, {{0, {"http://cdn/a.ts", 0}}}},
        RecordCase{"torn_last_line",
                   kHeader + "0 3 http://cdn/a.ts\n1 4 http://cdn/b.ts",
                   true,
                   {{0, {"http://cdn/a.ts", 3}}}},
        RecordCase{"later_line_wins",
                   kHeader + "0 3 http://cdn/a.ts\n0 4 http://cdn/b.ts\n",
                   true,
                   {{0, {"http://cdn/b.ts", 4}}}},
        RecordCase{"address_keeps_its_spaces",
                   kHeader + "0 3 http://cdn/a b.ts\n",
                   true,
                   {{0, {"http://cdn/a b.ts", 3}}}},
        RecordCase{"garbage_line", between("garbage"), true, kGoodEntries},
        RecordCase{"empty_line", between(""), true, kGoodEntries},
        RecordCase{"negative_index", between("-1 3 http://cdn/x.ts"), true, kGoodEntries},
        RecordCase{"signed_index", between("+1 3 http://cdn/x.ts"), true, kGoodEntries},
        RecordCase{"negative_zero_index", between("-0 3 http://cdn/x.ts"), true, kGoodEntries},
        RecordCase{"index_beyond_32_bits", between("4294967296 3 http://cdn/x.ts"), true,
                   kGoodEntries},
        RecordCase{"index_with_letters", between("1x 3 http://cdn/x.ts"), true, kGoodEntries},
        RecordCase{"negative_length", between("1 -3 http://cdn/x.ts"), true, kGoodEntries},
        RecordCase{"length_beyond_64_bits", between("1 99999999999999999999 http://cdn/x.ts"), true,
                   kGoodEntries},
        RecordCase{"two_spaces", between("1  3 http://cdn/x.ts"), true, kGoodEntries},
        RecordCase{"no_address", between("1 3"), true, kGoodEntries},
        RecordCase{"empty_address", between("1 3 "), true, kGoodEntries}),
    ::testing::PrintToStringParamName());

// What Save writes, and the lines appended after it, are what Load reads: the next run trusts
// exactly the parts and the join this one recorded, whatever bytes the addresses hold.
TEST(PartRecordSave, LoadsBackWhatWasSavedAndAppended) {
  recordFiles files;
  files.Write(kHeader);
  PartRecord record = files.Load();
  record.Set(7, {"http://cdn/seg 7.ts?a=%41&b=\r\t\x7f", 1234567890123});
  const PartEntry underKey{"http://cdn/all.mp4", 4096, "4096@100", "d4ff", "000102", "init 1#9@0"};
  record.Set(5, underKey);
  record.Set(0, {"http://cdn/seg0.ts", 0});
  const RecordPlaylist about{"http://cdn/a b/index.m3u8", 12};
  ASSERT_TRUE(record.Save(files.dir, about));
  ASSERT_TRUE(record.AppendPart(3, {"http://cdn/seg3.ts?v=1", 42}));
  ASSERT_TRUE(record.AppendOutput("/out dir/show.partial"));
  ASSERT_TRUE(record.AppendJoined(0, 0));
  ASSERT_TRUE(record.AppendJoined(1, 42));

  PartRecord loaded = files.Load();
  EXPECT_EQ(loaded.Version(), 2);
  EXPECT_EQ(loaded.Playlist(), about);
  EXPECT_EQ(loaded.Entries(),
            (Entries{{0, {"http://cdn/seg0.ts", 0}},
                     {3, {"http://cdn/seg3.ts?v=1", 42}},
                     {5, underKey},
                     {7, {"http://cdn/seg 7.ts?a=%41&b=\r\t\x7f", 1234567890123}}}));
  EXPECT_EQ(loaded.Joined(), (JoinedOutput{"/out dir/show.partial", {0, 42}}));
}

// A part line names its segment by the fields it has: the address always, then a byte range, a
// key and IV, a section when the segment has them. One field this version does not know, or
// one given twice, and the line vouches for nothing.
TEST(PartRecordLoad, ReadsTheFieldsAPartLineHas) {
  struct fieldCase {
    const char* fields;
    std::optional<PartEntry> want;
  };
  const std::string top = "brelvantis parts 2 segments=4 playlist=http://cdn/i.m3u8\n";
  for (const fieldCase& c : std::vector<fieldCase>{
           {"address=http://cdn/a.ts", PartEntry{"http://cdn/a.ts", 3}},
           {"address=http://cdn/a.ts range=3@9", PartEntry{"http://cdn/a.ts", 3, "3@9"}},
           {"iv=0f key=ab address=http://cdn/a.ts",
            PartEntry{"http://cdn/a.ts", 3, "", "ab", "0f"}},
           {"address=http://cdn/a.ts range=3@0 key=ab iv=0f section=http://cdn/i.mp4",
            PartEntry{"http://cdn/a.ts", 3, "3@0", "ab", "0f", "http://cdn/i.mp4"}},
           {"range=3@9", std::nullopt},
           {"address=http://cdn/a.ts colour=red", std::nullopt},
           {"address=http://cdn/a.ts key=ab key=ab", std::nullopt},
           {"address=http://cdn/a.ts range=1 key=2 iv=3 section=4 address=x", std::nullopt},
       }) {
    recordFiles files;
    files.Write(top + "part 0 3 " + c.fields + "\n");
    const PartRecord record = files.Load();
    const PartEntry* entry = record.Find(0);
    if (c.want) {
      ASSERT_NE(entry, nullptr) << c.fields;
      EXPECT_EQ(*entry, *c.want) << c.fields;
    } else {
      EXPECT_EQ(entry, nullptr) << c.fields;
    }
  }
}

// The join is read only as far as its lines follow each other: parts are appended in order,
// each one leaving the output at least as long, and only after the line that names the output.
TEST(PartRecordLoad, ReadsTheJoinOnlyAsFarAsItsLinesFollowEachOther) {
  struct joinCase {
    const char* lines;
    std::optional<JoinedOutput> want;
  };
  const std::string top = "brelvantis parts 2 segments=4 playlist=http://cdn/i.m3u8\n";
  for (const joinCase& c : std::vector<joinCase>{
           {"joined 0 10\n", std::nullopt},
           {"output /o/show.partial\n", JoinedOutput{"/o/show.partial", {}}},
           {"output relative.partial\njoined 0 10\n", std::nullopt},
           {"output /o/a\njoined 0 10\njoined 1 25\n", JoinedOutput{"/o/a", {10, 25}}},
           {"output /o/a\njoined 0 10\njoined 2 25\njoined 1 30\n", JoinedOutput{"/o/a", {10, 30}}},
           {"output /o/a\njoined 0 10\njoined 1 5\n", JoinedOutput{"/o/a", {10}}},
           {"output /o/a\njoined 0 10\noutput /o/b\njoined 0 7\n", JoinedOutput{"/o/b", {7}}},
           {"output /o/a\njoined 0 10\njoined 1 2", JoinedOutput{"/o/a", {10}}},
       }) {
    recordFiles files;
    files.Write(top + c.lines);
    EXPECT_EQ(files.Load().Joined(), c.want) << c.lines;
  }
}

}  // namespace
}  // namespace brelvantis::engine
