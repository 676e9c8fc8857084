// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stop_token>
#include <system_error>

#include "core/work_queue.h"
#include "engine/disk_names.h"
#include "engine/m3u8.h"
#include "engine/output_file.h"
#include "engine/output_lock.h"
#include "engine/part_file.h"
#include "engine/part_record.h"
#include "engine/part_sink.h"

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
  const DiskNames* names;  // of the output name given to Download
  int32_t index;           // the fragment's position in the playlist
  const progressFn* onBytesWritten;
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
  const partRecord& record;  // as loaded; read-only while workers run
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
  std::string name = job.names->Part(job.index);
  auto failed = [&](const Error& err) { return downloadResult{err, {}, job.index, {}}; };
  partEntry segment{http::RedactUrl(job.frag->url), job.length};

  if (std::optional<struct stat> existing = ctx.dir.Status(name)) {
    if (segment.length < 0) {
      Result<int64_t> length = job.frag->GetSize(ctx.client, stop);
      if (!length) return failed(length.error());
      segment.length = *length;
    }
    if (reusable(ctx, job, *existing, segment)) {
      reportBytes(*job.onBytesWritten, existing->st_size);
      return downloadResult{std::nullopt, std::move(name), job.index, std::move(segment)};
    }
  }

  PartSink sink(ctx.dir, name, job.index, job.length, *job.onBytesWritten, buffer);
  Result<int64_t> saved = job.frag->Save(ctx.client, sink, stop);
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

}  // namespace

Result<void> M3u8::Download(const std::string& filename, int32_t threads,
                            const std::function<void(int32_t)>& onBytesWritten,
                            std::stop_token stop) {
  return Download(filename, threads, onBytesWritten, tempDir(), std::move(stop));
}

Result<void> M3u8::Download(const std::string& filename, int32_t threads,
                            const std::function<void(int32_t)>& onBytesWritten,
                            const std::string& workDirPath, std::stop_token stop) {
  // Part names are the output name plus a suffix, opened inside the working directory; a
  // name with a "/" would reach into, or out of, other directories.
  if (filename.find('/') != std::string::npos) {
    return Fail("output name \"" + filename + "\" must not contain \"/\"");
  }
  const std::size_t count = frags.size();
  if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return Fail("too many fragments");
  }
  const DiskNames names(workDirPath, filename);
  Result<workDir> dir = workDir::Open(names.WorkDirPath());
  if (!dir) return Forward(dir.error());
  // Before anything of this name is touched: two runs would overwrite each other's parts.
  Result<outputLock> lock = outputLock::Acquire(*dir, names);
  if (!lock) return Forward(lock.error());
  // Learn now, not after the whole download, that the output cannot be written.
  if (Result<void> writable = CheckOutputWritable(names); !writable) return writable;

  const std::vector<int64_t> lengths =
      fragSizes.size() == count ? fragSizes : std::vector<int64_t>(count, -1);
  Result<partRecord> record = loadRecord(*dir, names, frags, lengths);
  if (!record) return Forward(record.error());

  BoundedQueue<downloadJob> jobs(count);
  for (std::size_t i = 0; i < count; ++i) {
    jobs.Push(
        downloadJob{&names, static_cast<int32_t>(i), &onBytesWritten, frags[i].get(), lengths[i]});
  }
  jobs.Close();
  BoundedQueue<downloadResult> results(kResultQueueCapacity);
  // The workers read the record as loaded; this copy takes the parts of this run.
  partRecord finished = *record;
  workerContext ctx{client_, *dir, *record};

  std::vector<std::string> parts(count);
  {
    // Declared after everything its workers use. Leaving this block stops them (cutting short
    // their transfers) and joins them: after the first error, nothing waits for slow servers.
    WorkerPool pool(stop);
    const auto work = [&](std::stop_token workerStop) {
      downloadWorker(ctx, jobs, results, std::move(workerStop));
    };
    if (count > 0 && pool.Start(static_cast<std::size_t>(workerCount(threads, count)), work) == 0) {
      return Fail("cannot start a download worker: the system has no thread to give");
    }
    auto lastSaved = std::chrono::steady_clock::now();
    bool unsaved = false;
    // Whatever way the collection ends, the parts finished so far are recorded for the next
    // run. The record is only a saving: failing to write it fails nothing.
    auto saveRecord = [&] {
      if (unsaved) finished.Save(*dir);
      unsaved = false;
      lastSaved = std::chrono::steady_clock::now();
    };
    for (std::size_t taken = 0; taken < count; ++taken) {
      std::optional<downloadResult> result = results.Pop(pool.Token());
      if (!result) {
        saveRecord();
        if (stop.stop_requested()) return std::unexpected(Error("download stopped", Cancelled()));
        return Fail("download workers stopped early");
      }
      if (result->err) {
        pool.RequestStop();
        saveRecord();
        return Forward(*result->err);
      }
      const partEntry* known = finished.Find(result->index);
      if (known == nullptr || *known != result->entry) {
        finished.Set(result->index, std::move(result->entry));
        unsaved = true;
      }
      parts[static_cast<std::size_t>(result->index)] = std::move(result->part);
      if (unsaved && std::chrono::steady_clock::now() - lastSaved >= kRecordInterval) saveRecord();
    }
    saveRecord();
  }
  Result<void> joined = JoinParts(*dir, parts, names);
  if (!joined) return joined;
  finished.Remove(*dir);
  return {};
}

}  // namespace brelvantis::engine
