// SPDX-License-Identifier: MIT
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "core/work_queue.h"
#include "engine/disk_names.h"
#include "engine/m3u8.h"
#include "engine/output_file.h"
#include "engine/output_lock.h"
#include "engine/part_file.h"
#include "engine/part_record.h"
#include "engine/part_sink.h"
#include "engine/segment_fetch.h"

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
// How often, at most, the record of finished parts is written while parts come in.
constexpr auto kRecordInterval = std::chrono::milliseconds(250);

struct downloadJob {
  int32_t index;  // the fragment's position in the playlist
  const fragment* frag;
  int64_t length;  // as measured before the download; -1 when it was not
};

// What a worker reports for one job: an error, or the name of the finished (closed) part in
// the working directory with what it holds. Parts are reopened one at a time by the join, so
// a long playlist never holds a descriptor per fragment.
struct downloadResult {
  std::optional<Error> err;
  std::string part;
  int32_t index = 0;
  partEntry entry;
};

// What every worker of one Download shares.
struct workerContext {
  http::Client& client;
  const workDir& dir;
  const DiskNames& names;
  const partRecord& record;  // as loaded; read-only while workers run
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

// Whether the part at name, from an earlier run, holds exactly this segment. The record
// says which segment a part holds; a part that a version without a record left is judged by
// its size alone.
bool reusable(const workerContext& ctx, const downloadJob& job, const struct stat& existing,
              const partEntry& segment) {
  if (!IsOwnPlainFile(existing) || existing.st_size != segment.length) return false;
  if (!ctx.record.Found()) return true;
  const partEntry* recorded = ctx.record.Find(job.index);
  return recorded != nullptr && *recorded == segment;
}

downloadResult runJob(workerContext& ctx, const downloadJob& job, std::span<char> buffer,
                      std::stop_token stop) {
  std::string name = ctx.names.Part(job.index);
  auto failed = [&](const Error& err) { return downloadResult{err, {}, job.index, {}}; };
  partEntry segment{http::RedactUrl(job.frag->url), job.length};

  if (std::optional<struct stat> existing = ctx.dir.Status(name)) {
    if (segment.length < 0) {
      Result<int64_t> length = job.frag->GetSize(ctx.client, stop);
      if (!length) return failed(length.error());
      segment.length = *length;
    }
    if (reusable(ctx, job, *existing, segment)) {
      reportBytes(ctx.onBytesWritten, existing->st_size);
      return downloadResult{std::nullopt, std::move(name), job.index, std::move(segment)};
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
  if (Result<void> complete = sink.CheckComplete(); !complete) {
    sink.Discard();
    return failed(complete.error());
  }
  segment.length = sink.Length();
  return downloadResult{std::nullopt, std::move(name), job.index, std::move(segment)};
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

// The record as this download may trust it: entries for segments of another playlist (another
// video saved under the same name), or of another length, are dropped before any part is
// rewritten, so a part being rewritten is never vouched for.
Result<partRecord> loadRecord(const workDir& dir, const DiskNames& names,
                              const std::vector<std::shared_ptr<fragment>>& frags,
                              const std::vector<int64_t>& lengths) {
  partRecord record = partRecord::Load(dir, names);
  bool dropped = record.Prune([&](int32_t index, const partEntry& entry) {
    auto at = static_cast<std::size_t>(index);
    if (at >= frags.size() || entry.address != http::RedactUrl(frags[at]->url)) return false;
    return lengths[at] < 0 || entry.length == lengths[at];
  });
  if (dropped) {
    Result<void> saved = record.Save(dir);
    if (!saved) return Forward(saved.error());
  }
  return record;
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

// The record of this run's finished parts, written while they come in (at most every
// kRecordInterval) and whenever the collection ends, so the parts finished so far are recorded
// for the next run. The record is only a saving: failing to write it fails nothing.
class finishedParts {
 public:
  finishedParts(const workDir& dir, partRecord record)
      : dir_(dir), record_(std::move(record)), lastSaved_(std::chrono::steady_clock::now()) {}

  void Add(int32_t index, partEntry entry) {
    const partEntry* known = record_.Find(index);
    if (known == nullptr || *known != entry) {
      record_.Set(index, std::move(entry));
      unsaved_ = true;
    }
    if (unsaved_ && std::chrono::steady_clock::now() - lastSaved_ >= kRecordInterval) Save();
  }
  void Save() {
    if (unsaved_) record_.Save(dir_);
    unsaved_ = false;
    lastSaved_ = std::chrono::steady_clock::now();
  }
  // Once the parts it names are gone.
  void Remove() const { record_.Remove(dir_); }

 private:
  const workDir& dir_;
  partRecord record_;
  std::chrono::steady_clock::time_point lastSaved_;
  bool unsaved_ = false;
};

// Takes the workers' results until every part is in, by index; the first error, or a stop,
// ends it.
Result<std::vector<std::string>> collectParts(WorkerPool& pool,
                                              BoundedQueue<downloadResult>& results,
                                              std::size_t count, finishedParts& finished,
                                              const std::stop_token& stop) {
  std::vector<std::string> parts(count);
  for (std::size_t taken = 0; taken < count; ++taken) {
    std::optional<downloadResult> result = results.Pop(pool.Token());
    if (!result) {
      finished.Save();
      if (stop.stop_requested()) return std::unexpected(Error("download stopped", Cancelled()));
      return Fail("download workers stopped early");
    }
    if (result->err) {
      pool.RequestStop();
      finished.Save();
      return Forward(*result->err);
    }
    finished.Add(result->index, std::move(result->entry));
    parts[static_cast<std::size_t>(result->index)] = std::move(result->part);
  }
  finished.Save();
  return parts;
}

// Fetches every fragment into its part (or takes the part an earlier run left) with up to
// threads workers; the names of the parts, in playlist order.
Result<std::vector<std::string>> fetchParts(workerContext& ctx,
                                            const std::vector<std::shared_ptr<fragment>>& frags,
                                            const std::vector<int64_t>& lengths, int32_t threads,
                                            finishedParts& finished, const std::stop_token& stop) {
  const std::size_t count = frags.size();
  BoundedQueue<downloadJob> jobs(count);
  for (std::size_t i = 0; i < count; ++i) {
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
  if (count > 0 && pool.Start(static_cast<std::size_t>(workerCount(threads, count)), work) == 0) {
    return Fail("cannot start a download worker: the system has no thread to give");
  }
  return collectParts(pool, results, count, finished, stop);
}

}  // namespace

Result<void> M3u8::Download(const std::string& filename, int32_t threads,
                            const std::function<void(int32_t)>& onBytesWritten,
                            std::stop_token stop) {
  return Download(filename, threads, onBytesWritten, tempDir(), std::move(stop));
}

Result<void> M3u8::Download(const std::string& filename, int32_t threads,
                            const std::function<void(int32_t)>& onBytesWritten,
                            const std::string& workDirPath, std::stop_token stop) {
  if (Result<void> valid = checkRequest(filename, frags.size()); !valid) return valid;
  const DiskNames names(workDirPath, filename);
  Result<workDir> dir = workDir::Open(names.WorkDirPath());
  if (!dir) return Forward(dir.error());
  // Before anything of this name is touched: two runs would overwrite each other's parts.
  Result<outputLock> lock = outputLock::Acquire(*dir, names);
  if (!lock) return Forward(lock.error());
  // Learn now, not after the whole download, that the output cannot be written.
  if (Result<void> writable = CheckOutputWritable(names); !writable) return writable;

  const std::vector<int64_t> lengths = knownLengths(fragSizes, frags.size());
  Result<partRecord> record = loadRecord(*dir, names, frags, lengths);
  if (!record) return Forward(record.error());
  // The workers read the record as loaded; this copy takes the parts of this run.
  finishedParts finished(*dir, *record);
  workerContext ctx{client_, *dir, names, *record, onBytesWritten, retry_};
  Result<std::vector<std::string>> parts = fetchParts(ctx, frags, lengths, threads, finished, stop);
  if (!parts) return Forward(parts.error());

  Result<void> joined = JoinParts(*dir, *parts, names);
  if (!joined) return joined;
  finished.Remove();
  return {};
}

}  // namespace brelvantis::engine
