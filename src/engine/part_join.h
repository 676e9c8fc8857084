// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "engine/aes128_cbc.h"
#include "engine/disk_names.h"
#include "engine/part_record.h"
#include "engine/work_dir.h"

namespace brelvantis::engine {

// What the join does with one part besides appending it.
struct JoinStep {
  // The initialisation section written into the output right before the part; empty: none.
  std::string_view section;
  // The key the part is deciphered with on its way in (it holds the segment's ciphertext, as
  // fetched), and its IV; null: the part is copied as it is.
  const AesBlock* key = nullptr;
  AesBlock iv{};
};

// What JoinParts appends, and where.
struct JoinPlan {
  const WorkDir& dir;
  std::size_t parts;                    // in dir, as DiskNames::Part names them by index
  std::span<const JoinStep> steps;      // by part; empty: every part is copied as it is
  std::string temporary;                // absolute path of the temporary output
  std::optional<JoinedOutput> resumed;  // the join a killed run left, as settled
  const PartRecord& record;             // told every part appended
  // Told each part's index once it is in the output and in the record; for tests.
  const std::function<void(int32_t)>& onPartJoined;
};

// Appends the parts in order to the temporary output (from the first one a resumed join does
// not hold), each after its section and deciphered as its step says, noting each in the record
// (the output's length once the part is in) before deleting it, then flushes the output to disk,
// gives it the mode of the file it replaces and renames it over names.Output(), and deletes the
// record. Until that rename an existing output stays as it was. On failure, and on a stop (an error
// for which Is(Cancelled()) holds, checked between parts and every few MB), the temporary output
// and the parts not yet appended stay for the next run, which continues from there; a part that
// does not decipher (an error for which Is(Undecipherable()) holds) is deleted, so that run
// fetches it again.
Result<void> JoinParts(const JoinPlan& plan, const DiskNames& names, const std::stop_token& stop);

}  // namespace brelvantis::engine
