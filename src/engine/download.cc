// SPDX-License-Identifier: MIT
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/work_queue.h"
#include "engine/disk_names.h"
#include "engine/file_descriptor.h"
#include "engine/init_sections.h"
#include "engine/m3u8.h"
#include "engine/output_file.h"
#include "engine/output_leftovers.h"
#include "engine/output_lock.h"
#include "engine/part_join.h"
#include "engine/part_record.h"
#include "engine/part_sink.h"
#include "engine/segment_entries.h"
#include "engine/segment_fetch.h"
#include "engine/work_dir.h"
#include "http/url.h"

namespace brelvantis::engine {
namespace {

using progressFn = std::function<void(int32_t)>;

// Results waiting for the joining thread; workers wait when it falls behind.
constexpr std::size_t kResultQueueCapacity = 10;
// Each worker's write buffer for its part files.
constexpr std::size_t kWriteBuffer = 128 * 1024;
// More connections to one server than this only queue behind each other.
constexpr int32_t kMaxWorkers = 512;
// Descriptors a worker may hold at once: its connection, its part, and the resolver's pair.
constexpr rlim_t kDescriptorsPerWorker = 4;
constexpr rlim_t kDescriptorsKept = 32;  // for everything else in the process
struct downloadJob {
  int32_t index;  // the fragment's position in the playlist
  const fragment* frag;
  int64_t length;  // as measured before the download; -1 when it was not
};

// What a worker reports for one job: an error, or none when its part is finished (closed) in
// the working directory, under the name DiskNames::Part gives it. Parts are reopened one at a
// time by the join, so a long playlist never holds a descriptor, nor a name, per fragment.
struct downloadResult {
  std::optional<Error> err;
};

// What every worker of one Download shares.
struct workerContext {
  http::Client& client;
  const WorkDir& dir;
  const DiskNames& names;
  // As compacted at the start: its entries are read-only while workers run, and each worker
  // appends the line of every part it finishes.
  const PartRecord& record;
  bool sizeRule;                   // no record was found: parts left are judged by their size alone
  const SegmentEntries& segments;  // what the record says of each, by index
  const std::vector<StreamKey>& keys;  // the stream's, by fragment::key
  const progressFn& onBytesWritten;
  const http::RetryPolicy& retry;  // how a segment GET is tried again
};

void reportBytes(const progressFn& onBytesWritten, int64_t size) {
  // The callback counts in 32 bits; a part of 2 GiB or more is told in several calls.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  do {
    int64_t step = std::min(size, kMax);
    onBytesWritten(static_cast<int32_t>(step));
    size -= step;
  } while (size > 0);
}

// A part under a key holds the segment's ciphertext; one that would not decipher (a length
// that is no whole number of blocks, wrong padding) fails its job now rather than the join
// after every other segment. Its tail alone tells.
Result<void> checkDeciphers(const workerContext& ctx, const downloadJob& job,
                            const std::string& name, int64_t length) {
  std::array<char, 2 * kAesBlockSize> tail{};
  const auto size = static_cast<std::size_t>(std::min<int64_t>(length, tail.size()));
  Result<UniqueFd> part = ctx.dir.OpenForReading(name);
  if (!part) return Forward(part.error());
  Result<void> read = ReadAt(part->Get(), std::span<char>(tail.data(), size),
                             length - static_cast<int64_t>(size), ctx.dir.PathOf(name));
  if (!read) return read;
  const AesBlock& key = ctx.keys[static_cast<std::size_t>(job.frag->key)].bytes;
  Result<void> padded = Aes128CbcDecryptor::CheckPadding(
      key, job.frag->iv, static_cast<std::uint64_t>(length), std::string_view(tail.data(), size));
  if (!padded)
    return Fail("fragment " + std::to_string(job.index) + ": " + padded.error().message());
  return {};
}

// The length of a segment the download was not told, as fragment::GetSize gives it, from a
// HEAD request tried again as the segment GETs are (a transient status included).
Result<int64_t> measure(const workerContext& ctx, const fragment& frag,
                        const std::stop_token& stop) {
  if (frag.range) return frag.range->length;
  const http::RetriedRequest<http::Response> request{
      .method = "HEAD",
      .url = frag.url,
      .attempt = [&](const http::Retrier&) { return ctx.client.Head(frag.url, stop); },
      .judgedBy = http::ReplyOf,
  };
  Result<http::Response> reply = http::RunWithRetries(ctx.retry, stop, request);
  if (!reply) return Forward(reply.error());
  return ParseContentLength(reply->Header("Content-Length").value_or(""));
}

downloadResult runJob(workerContext& ctx, const downloadJob& job, std::span<char> buffer,
                      std::stop_token stop) {
  std::string name = ctx.names.Part(job.index);
  auto failed = [&](const Error& err) { return downloadResult{err}; };
  PartEntry segment = ctx.segments.At(static_cast<std::size_t>(job.index));
  segment.length = job.length;
  const PartEntry* recorded = ctx.record.Find(job.index);

  // A part of an earlier run is reused only when its entry names this segment (then it is
  // complete), or, with no record at all, by its size alone. Only versions that kept no record
  // leave parts without one, and they wrote whole clear segments only: a part under a key, of
  // a byte range or after a section is never taken on its size.
  const bool wholeClear = segment.range.empty() && segment.key.empty() && segment.section.empty();
  if (recorded != nullptr || (ctx.sizeRule && wholeClear)) {
    if (std::optional<struct stat> existing = ctx.dir.Status(name)) {
      if (segment.length < 0) {
        Result<int64_t> length = measure(ctx, *job.frag, stop);
        if (!length) return failed(length.error());
        segment.length = *length;
      }
      if (IsOwnPlainFile(*existing) && existing->st_size == segment.length &&
          (recorded == nullptr || *recorded == segment)) {
        if (recorded == nullptr) ctx.record.AppendPart(job.index, segment);
        reportBytes(ctx.onBytesWritten, existing->st_size);
        return downloadResult{};
      }
    }
  }

  PartSink sink(ctx.dir, name, job.index, job.length, ctx.onBytesWritten, buffer);
  Result<int64_t> saved = SavePart(*job.frag, ctx.client, sink, ctx.retry, stop);
  Result<void> closed = sink.Close();
  if (!saved) {
    if (sink.TooLong()) sink.Discard();
    return failed(saved.error());
  }
  if (!closed) return failed(closed.error());
  if (job.frag->key >= 0) {
    if (Result<void> deciphers = checkDeciphers(ctx, job, name, sink.Length()); !deciphers) {
      sink.Discard();
      return failed(deciphers.error());
    }
  }
  segment.length = sink.Length();
  // After the part's last byte is in the file, never before: a line vouches for a whole part.
  // A line that cannot be written costs this part's fetch next time, nothing more.
  ctx.record.AppendPart(job.index, segment);
  return downloadResult{};
}

// One worker thread: takes jobs until the queue is empty and closed, and stops after the
// first job that fails (its error is the download's) or once stop is requested, which also
// cuts short the transfer it has in flight.
void downloadWorker(workerContext& ctx, BoundedQueue<downloadJob>& in,
                    BoundedQueue<downloadResult>& out, std::stop_token stop) {
  std::vector<char> buffer(kWriteBuffer);
  for (;;) {
    std::optional<downloadJob> job = in.Pop(stop);
    if (!job) return;
    downloadResult result = runJob(ctx, *job, buffer, stop);
    bool failed = result.err.has_value();
    if (!out.Push(std::move(result), stop) || failed) return;
  }
}

// As many workers as the user asked for, but no more than there are fragments, than one
// server usefully takes, or than the process has descriptors for.
int32_t workerCount(int32_t threads, std::size_t fragments) {
  int64_t workers = std::max<int32_t>(1, threads);
  workers = std::min<int64_t>(workers, kMaxWorkers);
  if (fragments > 0) workers = std::min<int64_t>(workers, static_cast<int64_t>(fragments));
  struct rlimit files {};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    rlim_t spare = files.rlim_cur > kDescriptorsKept ? files.rlim_cur - kDescriptorsKept : 0;
    workers = std::min<int64_t>(workers, static_cast<int64_t>(spare / kDescriptorsPerWorker));
  }
  return static_cast<int32_t>(std::max<int64_t>(workers, 1));
}

// Whether the join made the output longer by growth for the part at index, whose entry is
// entry: by its section, if one goes before it, and its length, or under a key by the clear
// length its ciphertext leaves (one to sixteen bytes of padding fewer).
bool grewBy(int64_t growth, const PartEntry& entry, std::span<const JoinStep> steps,
            std::size_t index) {
  const JoinStep plain;
  const JoinStep& step = index < steps.size() ? steps[index] : plain;
  const int64_t clear = growth - static_cast<int64_t>(step.section.size());
  if (step.key == nullptr) return clear == entry.length;
  const int64_t padding = entry.length - clear;
  return padding >= 1 && padding <= static_cast<int64_t>(kAesBlockSize);
}

// Keeps of the record what this download can trust, and returns how many parts of the join it
// names are vouched for. A record about another playlist (another video saved under the same
// name) vouches for nothing; an entry for another segment (another address, range, key, IV or
// section), or for another length than the one measured, is dropped. An old record named
// segments by their address without any query: its entries are taken on that rule once more,
// for whole clear segments only, and rewritten with the segment's identity.
std::size_t trustRecord(PartRecord& record, const RecordPlaylist& about,
                        const std::vector<std::shared_ptr<fragment>>& frags,
                        const SegmentEntries& segments, const std::vector<int64_t>& lengths,
                        std::span<const JoinStep> steps) {
  if (record.Version() == 0 || (record.Version() == 2 && record.Playlist() != about)) {
    record.Clear();
    return 0;
  }
  const bool old = record.Version() == 1;
  record.Prune([&](int32_t index, const PartEntry& entry) {
    auto at = static_cast<std::size_t>(index);
    if (at >= frags.size()) return false;
    if (old) {
      // That version kept only the address, and wrote whole clear segments only.
      const PartEntry wanted = segments.At(at);
      const bool plain = wanted.range.empty() && wanted.key.empty() && wanted.section.empty();
      if (!plain || entry.address != http::RedactUrl(frags[at]->url)) return false;
    } else if (!entry.SameSegment(segments.At(at))) {
      return false;
    }
    return lengths[at] < 0 || entry.length == lengths[at];
  });
  if (old) {
    std::map<int32_t, PartEntry> entries = record.Entries();
    for (auto& [index, entry] : entries) {
      PartEntry now = segments.At(static_cast<std::size_t>(index));
      now.length = entry.length;
      record.Set(index, std::move(now));
    }
  }
  // The join holds its parts back to back: each must still be vouched for, and have made the
  // output longer by what it holds.
  std::size_t vouched = 0;
  if (const std::optional<JoinedOutput>& join = record.Joined()) {
    int64_t before = 0;
    for (int64_t after : join->offsets) {
      if (vouched >= frags.size()) break;
      const PartEntry* entry = record.Find(static_cast<int32_t>(vouched));
      if (entry == nullptr || !grewBy(after - before, *entry, steps, vouched)) break;
      before = after;
      ++vouched;
    }
  }
  return vouched;
}

// What the join does with each fragment: the section it writes before it (MapBefore), and the
// key it deciphers it with. None for a stream with neither: every part is copied as it is.
std::vector<JoinStep> joinSteps(const M3u8& stream, const std::vector<std::string>& sections) {
  const StreamResources& resources = stream.resources;
  if (resources.keys.empty() && resources.maps.empty()) return {};
  std::vector<JoinStep> steps(stream.frags.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const fragment& frag = *stream.frags[i];
    if (int32_t map = stream.MapBefore(i); map >= 0) {
      steps[i].section = sections[static_cast<std::size_t>(map)];
    }
    if (frag.key >= 0) {
      steps[i].key = &resources.keys[static_cast<std::size_t>(frag.key)].bytes;
      steps[i].iv = frag.iv;
    }
  }
  return steps;
}

// Deletes the parts of this name that no entry vouches for any more: those beyond the
// playlist, those already in the temporary output, and, when there was a record, those it does
// not name. With no record at all they are left to the size rule.
void removeUnvouchedParts(const WorkDir& dir, const DiskNames& names, const PartRecord& record,
                          std::size_t count, std::size_t joined, bool sizeRule) {
  for (const std::string& name : NamesIn(dir.Fd())) {
    std::optional<int32_t> index = names.PartIndex(name);
    if (!index) continue;
    auto at = static_cast<std::size_t>(*index);
    if (at >= count || at < joined || (!sizeRule && record.Find(*index) == nullptr)) {
      dir.Remove(name);
    }
  }
}

// Fails for a request no download can take, before anything is touched.
Result<void> checkRequest(const std::string& filename, std::size_t count) {
  // Part names are the output name plus a suffix, opened inside the working directory; a
  // name with a "/" would reach into, or out of, other directories.
  if (filename.find('/') != std::string::npos) {
    return Fail("output name \"" + filename + "\" must not contain \"/\"");
  }
  if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return Fail("too many fragments");
  }
  return {};
}

// Each fragment's length as measured, or -1 for every one when they were not.
std::vector<int64_t> knownLengths(const std::vector<int64_t>& measured, std::size_t count) {
  return measured.size() == count ? measured : std::vector<int64_t>(count, -1);
}

// Takes the workers' results until every part from first on is in (each job has one); the
// first error, or a stop, ends it.
Result<void> collectParts(WorkerPool& pool, BoundedQueue<downloadResult>& results,
                          std::size_t first, std::size_t count, const std::stop_token& stop) {
  for (std::size_t taken = first; taken < count; ++taken) {
    std::optional<downloadResult> result = results.Pop(pool.Token());
    if (!result) {
      if (pool.RanOutOfMemory()) return std::unexpected(OutOfMemory());
      if (stop.stop_requested()) return std::unexpected(Error("download stopped", Cancelled()));
      return Fail("download workers stopped early");
    }
    if (result->err) {
      pool.RequestStop();
      return Forward(*result->err);
    }
  }
  return {};
}

// Fetches every fragment from first on into its part (or takes the part an earlier run left)
// with up to threads workers.
Result<void> fetchParts(workerContext& ctx, const std::vector<std::shared_ptr<fragment>>& frags,
                        const std::vector<int64_t>& lengths, int32_t threads, std::size_t first,
                        const std::stop_token& stop) {
  const std::size_t count = frags.size();
  BoundedQueue<downloadJob> jobs(count - first);
  for (std::size_t i = first; i < count; ++i) {
    jobs.Push(downloadJob{static_cast<int32_t>(i), frags[i].get(), lengths[i]});
  }
  jobs.Close();
  BoundedQueue<downloadResult> results(kResultQueueCapacity);
  // Declared after everything its workers use. Leaving this function stops them (cutting short
  // their transfers) and joins them: after the first error, nothing waits for slow servers.
  WorkerPool pool(stop);
  const auto work = [&](std::stop_token workerStop) {
    downloadWorker(ctx, jobs, results, std::move(workerStop));
  };
  if (count > first &&
      pool.Start(static_cast<std::size_t>(workerCount(threads, count - first)), work) == 0) {
    return Fail("cannot start a download worker: the system has no thread to give");
  }
  return collectParts(pool, results, first, count, stop);
}

}  // namespace

Result<void> M3u8::Download(const std::string& outputDir, const std::string& filename,
                            int32_t threads, const std::function<void(int32_t)>& onBytesWritten,
                            std::stop_token stop) {
  Result<std::string> dir = OpenWorkDir();
  if (!dir) return Forward(dir.error());
  return Download(outputDir, filename, threads, onBytesWritten, *dir, std::move(stop));
}

Result<void> M3u8::Download(const std::string& outputDir, const std::string& filename,
                            int32_t threads, const std::function<void(int32_t)>& onBytesWritten,
                            const std::string& workDirPath, std::stop_token stop) {
  return CatchOutOfMemory([&] {
    return download(outputDir, filename, threads, onBytesWritten, workDirPath, std::move(stop));
  });
}

Result<void> M3u8::download(const std::string& outputDir, const std::string& filename,
                            int32_t threads, const std::function<void(int32_t)>& onBytesWritten,
                            const std::string& workDirPath, std::stop_token stop) {
  if (Result<void> valid = checkRequest(filename, frags.size()); !valid) return valid;
  const DiskNames names(workDirPath, filename);
  Result<WorkDir> dir = WorkDir::Open(names.WorkDirPath());
  if (!dir) return Forward(dir.error());
  // Before anything of this name is touched, the lock beside the output first: two runs would
  // overwrite each other's parts, or, from different working directories, each other's output.
  Result<OutputLock> outputLock = OutputLock::AcquireBesideOutput(outputDir, names);
  if (!outputLock) return Forward(outputLock.error());
  std::optional<OutputLock> lock;
  if (!outputLock->IsIn(*dir)) {
    Result<OutputLock> acquired = OutputLock::Acquire(*dir, names);
    if (!acquired) return Forward(acquired.error());
    lock = std::move(*acquired);
  }
  const std::string temporary = TemporaryOutputPath(outputDir, names);

  const std::vector<int64_t> lengths = knownLengths(fragSizes_, frags.size());
  const SegmentEntries segments(frags, resources);
  const RecordPlaylist about{http::RedactUrl(resources.playlistUrl),
                             static_cast<int64_t>(frags.size())};

  // Sections are a few kilobytes, held in memory and fetched again by each run: the join,
  // and the check of what an earlier join wrote, need them.
  Result<std::vector<std::string>> sections =
      FetchSections(client_, resources, knownLengths(mapSizes_, resources.maps.size()), retry_,
                    onBytesWritten, stop);
  if (!sections) return Forward(sections.error());
  const std::vector<JoinStep> steps = joinSteps(*this, *sections);

  PartRecord record = PartRecord::Load(*dir, names);
  const bool sizeRule = !record.Found();
  const std::size_t vouchedJoin = trustRecord(record, about, frags, segments, lengths, steps);
  record.SetJoined(SettleTemporaryOutput(names, temporary, record.Joined(), vouchedJoin));
  const std::size_t joined = record.Joined() ? record.Joined()->offsets.size() : 0;
  // Learn now, not after the whole download, that the output cannot be written.
  if (Result<void> writable = CheckOutputWritable(names, temporary); !writable) return writable;
  // The one rewrite of the record in a run; from here on lines are only appended.
  if (Result<void> saved = record.Save(*dir, about); !saved) return saved;
  removeUnvouchedParts(*dir, names, record, frags.size(), joined, sizeRule);

  // The parts already in the temporary output count as reused.
  for (std::size_t i = 0; i < joined; ++i) {
    reportBytes(onBytesWritten, record.Find(static_cast<int32_t>(i))->length);
  }
  workerContext ctx{client_,  *dir,           names,          record, sizeRule,
                    segments, resources.keys, onBytesWritten, retry_};
  Result<void> fetched = fetchParts(ctx, frags, lengths, threads, joined, stop);
  if (!fetched) return fetched;

  const JoinPlan plan{*dir, frags.size(), steps, temporary, record.Joined(), record, onPartJoined};
  return JoinParts(plan, names, stop);
}

}  // namespace brelvantis::engine
