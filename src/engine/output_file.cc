// SPDX-License-Identifier: MIT
#include "engine/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <vector>

#include "engine/part_reaper.h"

namespace brelvantis::engine {
namespace {

constexpr long kUsualNameMax = 255;
// How much of the output is handed to the disk at a time while it is joined, so the final
// flush waits for little, and how often a stop request is looked at within one part.
constexpr int64_t kWritebackStep = int64_t{32} << 20;

long nameMaxOf(const std::string& dir) {
  long max = ::pathconf(dir.c_str(), _PC_NAME_MAX);
  return max > 0 ? max : -1;
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a finished rename last; a file system that cannot sync a directory still renamed.
void syncDirectory(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) ::fsync(fd.Get());
}

// Deletes a file called name that earlier runs left, never a directory; a link goes, not what
// it points to.
void removeLeftover(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) ::unlink(path.c_str());
}

// Opens the temporary output a killed run left, refusing anything but a plain file of ours
// with a single name.
Result<UniqueFd> openOwnOutput(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return std::unexpected(ErrnoError("open", path, errno));
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0) return std::unexpected(ErrnoError("stat", path, errno));
  if (!IsOwnPlainFile(st) || st.st_uid != ::geteuid()) {
    return Fail(path + " is not a plain file of our own");
  }
  return fd;
}

// The two buffers every part of a join is deciphered through. Made once per join: allocated
// for each part, their pages are new each time (the heap gives them back between parts), and
// faulting them in cost more than deciphering them.
struct DecipherBuffers {
  // Large pieces: deciphering costs little per byte, a write and a read per piece are what add up.
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<char> cipher;
  std::vector<char> clear;
};

// Appends the ciphertext part in to out deciphered, handing between the count of every clear
// piece written, as CopyAll does. A part that is not a ciphertext under that key fails as
// Undecipherable.
Result<int64_t> decipherAll(int in, const std::string& inPath, const JoinStep& step,
                            const std::string& what, int out, const std::string& outPath,
                            const std::function<Result<void>(int64_t)>& between,
                            DecipherBuffers& buffers) {
  Result<Aes128CbcDecryptor> decryptor = Aes128CbcDecryptor::Make(*step.key, step.iv);
  if (!decryptor) return Fail(what + ": " + decryptor.error().message());
  std::vector<char>& cipher = buffers.cipher;
  std::vector<char>& clear = buffers.clear;
  cipher.resize(DecipherBuffers::kPiece);
  clear.resize(Aes128CbcDecryptor::MaxClear(DecipherBuffers::kPiece));
  int64_t written = 0;
  auto hand = [&](std::size_t size) -> Result<void> {
    if (size == 0) return {};
    Result<void> put = WriteAll(out, std::string_view(clear.data(), size), outPath);
    if (!put) return put;
    written += static_cast<int64_t>(size);
    return between(static_cast<int64_t>(size));
  };
  for (;;) {
    ssize_t n = ::read(in, cipher.data(), cipher.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ErrnoError("read", inPath, errno));
    if (n == 0) break;
    Result<std::size_t> got =
        decryptor->Update(std::string_view(cipher.data(), static_cast<std::size_t>(n)), clear);
    if (!got) return std::unexpected(Error(what + ": " + got.error().message(), got.error()));
    if (Result<void> go = hand(*got); !go) return Forward(go.error());
  }
  Result<std::size_t> last = decryptor->Finish(clear);
  if (!last) return std::unexpected(Error(what + ": " + last.error().message(), last.error()));
  if (Result<void> go = hand(*last); !go) return Forward(go.error());
  return written;
}

// The error of a join that stops with its temporary output kept.
Error keptError(const Error& error, const std::string& temporary) {
  if (error.Is(Cancelled())) return error;
  return Error(error.message() + " (what was joined stays in " + temporary +
               "; run again to continue)");
}

}  // namespace

std::size_t MaxOutputNameBytes(const std::string& outputDir, const std::string& workDir) {
  long limit = kUsualNameMax;
  // The working directory may not exist yet; its parent is on the same file system then.
  long work = nameMaxOf(workDir);
  if (work < 0) work = nameMaxOf(directoryOf(workDir));
  for (long max : {nameMaxOf(outputDir), work}) {
    if (max > 0) limit = std::min(limit, max);
  }
  return static_cast<std::size_t>(limit) - DiskNames::LongestSuffix();
}

std::string TemporaryOutputPath(const std::string& outputDir, const DiskNames& names) {
  std::string path = outputDir;
  if (!path.ends_with('/')) path += '/';
  path += names.TemporaryOutput();
  return path;
}

std::optional<JoinedOutput> SettleTemporaryOutput(const DiskNames& names,
                                                  const std::string& ownPath,
                                                  const std::optional<JoinedOutput>& named,
                                                  std::size_t vouchedParts) {
  for (const std::string& name : NamesIn(AT_FDCWD)) {
    if (names.IsOldTemporaryOutput(name)) removeLeftover(name);
  }
  std::optional<JoinedOutput> kept;
  if (named && named->output == ownPath && vouchedParts > 0) {
    JoinedOutput vouched{
        named->output,
        {named->offsets.begin(), named->offsets.begin() + static_cast<long>(vouchedParts)}};
    Result<UniqueFd> fd = openOwnOutput(ownPath);
    struct stat st {};
    if (fd && ::fstat(fd->Get(), &st) == 0 && st.st_size >= vouched.offsets.back() &&
        ::ftruncate(fd->Get(), vouched.offsets.back()) == 0) {
      kept = std::move(vouched);
    }
  } else if (named && named->output != ownPath &&
             baseNameOf(named->output) == names.TemporaryOutput()) {
    // Left by a run in another directory: the parts in it are gone from the working
    // directory, so the output of this run cannot be made from it.
    removeLeftover(named->output);
  }
  if (!kept) removeLeftover(ownPath);
  return kept;
}

Result<void> CheckOutputWritable(const DiskNames& names, const std::string& temporary) {
  const std::string outPath = names.Output();
  struct stat st {};
  if (::stat(outPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail("cannot write " + outPath + ": it is a directory");
  }
  UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.Valid()) {
    fd.Close(temporary);
    ::unlink(temporary.c_str());
    return {};
  }
  if (errno != EEXIST) return std::unexpected(ErrnoError("create", temporary, errno));
  // A join to continue: its file must take more bytes.
  Result<UniqueFd> kept = openOwnOutput(temporary);
  if (!kept) return Forward(kept.error());
  return {};
}

Result<void> JoinParts(const JoinPlan& plan, const DiskNames& names, const std::stop_token& stop) {
  const std::string outPath = names.Output();
  const std::string& temporary = plan.temporary;
  std::size_t first = 0;
  int64_t offset = 0;
  UniqueFd out;
  // Whether the record notes every part appended so far; a part is deleted only once it does.
  bool journaled = true;
  if (plan.resumed) {
    first = plan.resumed->offsets.size();
    offset = first == 0 ? 0 : plan.resumed->offsets.back();
    Result<UniqueFd> fd = openOwnOutput(temporary);
    if (!fd) return Forward(fd.error());
    out = std::move(*fd);
    if (::ftruncate(out.Get(), offset) != 0 || ::lseek(out.Get(), offset, SEEK_SET) != offset) {
      return std::unexpected(ErrnoError("truncate", temporary, errno));
    }
  } else {
    // Noted before the file exists, so a run killed at any later instant leaves a file that
    // the next one knows of, from whatever directory it runs.
    journaled = plan.record.AppendOutput(temporary).has_value();
    removeLeftover(temporary);
    out = UniqueFd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.Valid()) return std::unexpected(ErrnoError("create", temporary, errno));
  }

  PartReaper reaper(plan.dir);  // done with its deletions on every way out but a stop
  // A stop leaves the parts still queued for deletion to the next run: it must not wait for them.
  const auto stopped = [&reaper] {
    reaper.Abandon();
    return std::unexpected(Error("download stopped", Cancelled()));
  };
  int64_t handedToDisk = offset;
  const std::function<Result<void>(int64_t)> between = [&](int64_t moved) -> Result<void> {
    offset += moved;
    if (offset - handedToDisk >= kWritebackStep) {
      // Starts the writeback and returns at once; a file system that cannot does it at fsync.
      ::sync_file_range(out.Get(), handedToDisk, offset - handedToDisk, SYNC_FILE_RANGE_WRITE);
      handedToDisk = offset;
      if (stop.stop_requested()) return stopped();
    }
    return {};
  };
  const JoinStep plain;
  DecipherBuffers buffers;  // left empty by a stream without keys
  for (std::size_t i = first; i < plan.parts; ++i) {
    if (stop.stop_requested()) return stopped();
    const JoinStep& step = i < plan.steps.size() ? plan.steps[i] : plain;
    if (!step.section.empty()) {
      Result<void> written = WriteAll(out.Get(), step.section, temporary);
      if (written) written = between(static_cast<int64_t>(step.section.size()));
      if (!written) return std::unexpected(keptError(written.error(), temporary));
    }
    const std::string part = names.Part(static_cast<int32_t>(i));
    const std::string partPath = plan.dir.PathOf(part);
    Result<UniqueFd> in = plan.dir.OpenForReading(part);
    if (!in) return std::unexpected(keptError(in.error(), temporary));
    Result<int64_t> copied =
        step.key == nullptr
            ? CopyAll(in->Get(), partPath, out.Get(), temporary, between)
            : decipherAll(in->Get(), partPath, step, "fragment " + std::to_string(i), out.Get(),
                          temporary, between, buffers);
    if (!copied && copied.error().Is(Undecipherable())) {
      // What the part holds is not the segment under its key: the next run fetches it again
      // rather than failing on it for ever.
      plan.dir.Remove(part);
    }
    if (!copied) return std::unexpected(keptError(copied.error(), temporary));
    in->Close(partPath);  // read-only: nothing can be lost
    const auto index = static_cast<int32_t>(i);
    if (journaled) journaled = plan.record.AppendJoined(index, offset).has_value();
    // Deleted as soon as it is in (the reaper lags by a few parts, 64 MiB at most), so the
    // disk never needs room for the video twice.
    if (journaled) reaper.Remove(part, *copied);
    if (plan.onPartJoined) plan.onPartJoined(index);
  }

  // The replaced file's permissions stay: a private video stays private.
  struct stat replaced {};
  if (::stat(outPath.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    ::fchmod(out.Get(), replaced.st_mode & 0777);
  }
  if (::fsync(out.Get()) != 0) {
    return std::unexpected(keptError(ErrnoError("sync", temporary, errno), temporary));
  }
  Result<void> closed = out.Close(temporary);
  if (!closed) return std::unexpected(keptError(closed.error(), temporary));
  // Every joined part gone before the record goes: parts left without a record would be
  // judged by their size alone.
  reaper.Finish();
  if (::rename(temporary.c_str(), outPath.c_str()) != 0) {
    return std::unexpected(
        keptError(ErrnoError("rename " + temporary + " to", outPath, errno), temporary));
  }
  // At once: a run killed between the rename and this would leave a record of a join that is
  // gone, and the next run would fetch the whole video again.
  plan.record.Remove(plan.dir);
  syncDirectory(directoryOf(outPath));
  // Parts the record could not note as appended were kept until now.
  if (!journaled) {
    for (std::size_t i = first; i < plan.parts; ++i)
      plan.dir.Remove(names.Part(static_cast<int32_t>(i)));
  }
  return {};
}

}  // namespace brelvantis::engine
