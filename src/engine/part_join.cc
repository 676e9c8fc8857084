// SPDX-License-Identifier: MIT
#include "engine/part_join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

#include "engine/decrypting_sink.h"
#include "engine/file_descriptor.h"
#include "engine/output_file.h"
#include "engine/output_leftovers.h"
#include "engine/part_reaper.h"

namespace brelvantis::engine {
namespace {

// How much of the output is handed to the disk at a time while it is joined, so the final
// flush waits for little, and how often a stop request is looked at within one part.
constexpr int64_t kWritebackStep = int64_t{32} << 20;

// Makes a finished rename last; a file system that cannot sync a directory still renamed.
void syncDirectory(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());
}

// The error of a join that stops with its temporary output kept.
Error keptError(const Error& error, const std::string& temporary) {
  if (error.Is(Cancelled())) return error;
  return Error(error.message() + " (what was joined stays in " + temporary +
               "; run again to continue)");
}

Error stoppedError() { return Error("download stopped", Cancelled()); }

// The temporary output while the join appends to it, as the sink every part is written into:
// each piece goes to its end. Every kWritebackStep bytes the writeback of what came before is
// started, so the final flush waits for little, and a stop is looked at. A write that finds the
// disk full is tried once more after makeRoom.
class outputSink final : public ByteSink {
 public:
  outputSink(int fd, const std::string& path, int64_t length, const std::stop_token& stop,
             std::function<void()> makeRoom)
      : fd_(fd),
        path_(path),
        length_(length),
        handedToDisk_(length),
        stop_(stop),
        makeRoom_(std::move(makeRoom)) {}

  Result<void> Open(const http::Response&) override { return {}; }  // a file, not a reply
  Result<void> Write(std::string_view piece) override {
    if (Result<void> written = WriteAll(fd_, piece, path_, makeRoom_); !written) return written;
    length_ += static_cast<int64_t>(piece.size());
    if (length_ - handedToDisk_ < kWritebackStep) return {};
    // Starts the writeback and returns at once; a file system that cannot does it at fsync.
    ::sync_file_range(fd_, handedToDisk_, length_ - handedToDisk_, SYNC_FILE_RANGE_WRITE);
    handedToDisk_ = length_;
    if (stop_.stop_requested()) return std::unexpected(stoppedError());
    return {};
  }
  // The output's length so far.
  int64_t Length() const { return length_; }

 private:
  int fd_;
  const std::string& path_;
  int64_t length_;
  int64_t handedToDisk_;
  const std::stop_token& stop_;
  std::function<void()> makeRoom_;
};

// The buffers every part of a join goes through. Made once per join: allocated for each part,
// their pages are new each time (the heap gives them back between parts), and faulting them in
// cost more than deciphering them.
struct joinBuffers {
  // Large pieces: a read and a write per piece are what add up; deciphering costs little per byte.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<char> piece = std::vector<char>(kPiece);
  // Lent to each keyed part's decipherer, which writes every piece it deciphers whole; left
  // empty by a stream without keys.
  DecryptingSink::Buffer clear{{}, Aes128CbcDecryptor::MaxClear(kPiece)};
};

// Reads the part at in from its current offset to its end, a piece at a time, and writes every
// piece into sink; the number of bytes read.
Result<int64_t> pour(int in, const std::string& inPath, std::span<char> piece, ByteSink& sink) {
  int64_t read = 0;
  for (;;) {
    ssize_t n = ::read(in, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ErrnoError("read", inPath, errno));
    if (n == 0) return read;
    Result<void> written = sink.Write(std::string_view(piece.data(), static_cast<std::size_t>(n)));
    if (!written) return Forward(written.error());
    read += n;
  }
}

// Appends part index to output after its section, deciphered on the way when its step has a
// key; the number of bytes read from the part.
Result<int64_t> appendPart(const JoinPlan& plan, const DiskNames& names, std::size_t index,
                           outputSink& output, joinBuffers& buffers) {
  const JoinStep plain;
  const JoinStep& step = index < plan.steps.size() ? plan.steps[index] : plain;
  if (!step.section.empty()) {
    if (Result<void> written = output.Write(step.section); !written)
      return Forward(written.error());
  }
  const std::string part = names.Part(static_cast<int32_t>(index));
  Result<UniqueFd> in = plan.dir.OpenForReading(part);
  if (!in) return Forward(in.error());
  if (step.key == nullptr) return pour(in->Get(), plan.dir.PathOf(part), buffers.piece, output);
  const std::string name = "fragment " + std::to_string(index);
  Result<Aes128CbcDecryptor> decryptor = Aes128CbcDecryptor::Make(*step.key, step.iv);
  if (!decryptor) return Fail(name + ": " + decryptor.error().message());
  DecryptingSink clear(output, std::move(*decryptor), name, -1, &buffers.clear);
  Result<int64_t> read = pour(in->Get(), plan.dir.PathOf(part), buffers.piece, clear);
  if (read) {
    if (Result<void> finished = clear.Finish(); !finished) read = Forward(finished.error());
  }
  // What the part holds is not the segment under its key: the next run fetches it again rather
  // than failing on it for ever.
  if (!read && read.error().Is(Undecipherable())) plan.dir.Remove(part);
  return read;
}

// The temporary output, open to be appended to, and where the join starts in it.
struct joinStart {
  UniqueFd out;
  std::size_t first = 0;  // the first part to append
  int64_t length = 0;     // the output's length before it
  bool journaled = true;  // whether the record notes the output
};

// Opens the output a resumed join continues, cut back to what it vouches for, or creates it.
Result<joinStart> openTemporary(const JoinPlan& plan) {
  const std::string& temporary = plan.temporary;
  joinStart start;
  if (plan.resumed) {
    start.first = plan.resumed->offsets.size();
    start.length = start.first == 0 ? 0 : plan.resumed->offsets.back();
    Result<UniqueFd> fd = OpenOwnOutput(temporary);
    if (!fd) return Forward(fd.error());
    start.out = std::move(*fd);
    if (::ftruncate(start.out.Get(), start.length) != 0 ||
        ::lseek(start.out.Get(), start.length, SEEK_SET) != start.length) {
      return std::unexpected(ErrnoError("truncate", temporary, errno));
    }
    return start;
  }
  // Noted before the file exists, so a run killed at any later instant leaves a file that the
  // next one knows of, from whatever directory it runs.
  start.journaled = plan.record.AppendOutput(temporary).has_value();
  RemoveLeftover(temporary);
  start.out = UniqueFd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!start.out.Valid()) return std::unexpected(ErrnoError("create", temporary, errno));
  return start;
}

// Gives the joined output the permissions of the file at outPath it is to replace (a private
// video stays private), flushes it to disk and closes it.
Result<void> closeTemporary(UniqueFd& out, const std::string& outPath,
                            const std::string& temporary) {
  struct stat replaced {};
  if (::stat(outPath.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    ::fchmod(out.Get(), replaced.st_mode & 0777);
  }
  if (::fsync(out.Get()) != 0) return std::unexpected(ErrnoError("sync", temporary, errno));
  return out.Close(temporary);
}

}  // namespace

Result<void> JoinParts(const JoinPlan& plan, const DiskNames& names, const std::stop_token& stop) {
  const std::string outPath = names.Output();
  const std::string& temporary = plan.temporary;
  Result<joinStart> start = openTemporary(plan);
  if (!start) return Forward(start.error());
  // Whether the record notes every part appended so far; a part is deleted only once it does.
  bool journaled = start->journaled;

  PartReaper reaper(plan.dir);  // done with its deletions on every way out but a stop
  const auto kept = [&](const Error& error) {
    // A stop leaves the parts still queued for deletion to the next run: it must not wait for
    // them.
    if (error.Is(Cancelled())) reaper.Abandon();
    return std::unexpected(keptError(error, temporary));
  };
  // The reaper holds back parts joined already, a few MB of them; on a disk the parts fill,
  // that is the room the next write lacks.
  outputSink output(start->out.Get(), temporary, start->length, stop,
                    [&reaper] { reaper.Drain(); });
  joinBuffers buffers;
  for (std::size_t i = start->first; i < plan.parts; ++i) {
    if (stop.stop_requested()) return kept(stoppedError());
    Result<int64_t> read = appendPart(plan, names, i, output, buffers);
    if (!read) return kept(read.error());
    const auto index = static_cast<int32_t>(i);
    if (journaled) journaled = plan.record.AppendJoined(index, output.Length()).has_value();
    // Deleted as soon as it is in (the reaper lags by a few parts, 64 MiB at most), so the
    // disk never needs room for the video twice.
    if (journaled) reaper.Remove(names.Part(index), *read);
    if (plan.onPartJoined) plan.onPartJoined(index);
  }

  if (Result<void> closed = closeTemporary(start->out, outPath, temporary); !closed) {
    return kept(closed.error());
  }
  // Every joined part gone before the record goes: parts left without a record would be
  // judged by their size alone.
  reaper.Finish();
  if (::rename(temporary.c_str(), outPath.c_str()) != 0) {
    return kept(ErrnoError("rename " + temporary + " to", outPath, errno));
  }
  // At once: a run killed between the rename and this would leave a record of a join that is
  // gone, and the next run would fetch the whole video again.
  plan.record.Remove(plan.dir);
  syncDirectory(DirectoryOf(outPath));
  // Parts the record could not note as appended were kept until now.
  if (!journaled) {
    for (std::size_t i = start->first; i < plan.parts; ++i)
      plan.dir.Remove(names.Part(static_cast<int32_t>(i)));
  }
  return {};
}

}  // namespace brelvantis::engine
