#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "engine/m3u8.h"
#include "engine/part_file.h"
#include "engine/queue.h"

namespace brelvantis::engine {
namespace {

using progressFn = std::function<void(int32_t)>;

// Results waiting for the joining thread; workers wait when it falls behind.
constexpr std::size_t kResultQueueCapacity = 10;
// Each worker's write buffer for its part files.
constexpr std::size_t kWriteBuffer = 128 * 1024;

struct downloadJob {
  const std::string* fname;  // the output name given to Download
  int32_t index;             // the fragment's position in the playlist
  const progressFn* onBytesWritten;
  const fragment* frag;
};

// What a worker reports for one job: an error, or the name of the finished (closed) part in
// the working directory. Parts are reopened one at a time by the join, so a long playlist
// never holds a descriptor per fragment.
struct downloadResult {
  std::optional<Error> err;
  std::string part;
  int32_t index = 0;
};

// What every worker of one Download shares.
struct workerContext {
  http::Client& client;
  const workDir& dir;
  std::atomic<bool> cancelled{false};  // Download has stopped taking results
};

// Counts bytes on their way into a part file. They reach the file through the worker's
// buffer, so a segment costs a few large writes rather than one per received chunk.
class byteCounterWriter {
 public:
  byteCounterWriter(int fd, const std::string& path, const progressFn& onBytesWritten,
                    std::span<char> buffer)
      : fd_(fd), path_(path), onBytesWritten_(onBytesWritten), buffer_(buffer) {}

  // Reports p's length first, whatever the write then does, and takes all of p.
  Result<std::size_t> Write(std::string_view p) {
    onBytesWritten_(static_cast<int32_t>(p.size()));
    if (used_ + p.size() > buffer_.size()) {
      Result<void> flushed = Flush();
      if (!flushed) return Forward(flushed.error());
    }
    if (p.size() >= buffer_.size()) {
      Result<void> written = WriteAll(fd_, p, path_);
      if (!written) return Forward(written.error());
    } else {
      std::memcpy(buffer_.data() + used_, p.data(), p.size());
      used_ += p.size();
    }
    return p.size();
  }

  // Writes out what the buffer holds.
  Result<void> Flush() {
    std::string_view pending(buffer_.data(), used_);
    used_ = 0;
    return WriteAll(fd_, pending, path_);
  }

 private:
  int fd_;
  const std::string& path_;
  const progressFn& onBytesWritten_;
  std::span<char> buffer_;
  std::size_t used_ = 0;
};

// The sink a worker gives Save. The part file is created (or emptied) only once the server
// has answered with a 2xx status: an error page must never be taken for video, nor wipe a
// part that an earlier run left.
class partSink final : public ByteSink {
 public:
  partSink(workerContext& ctx, const downloadJob& job, std::string name, std::span<char> buffer)
      : ctx_(ctx),
        job_(job),
        name_(std::move(name)),
        path_(ctx.dir.PathOf(name_)),
        buffer_(buffer) {}

  Result<void> Open(const http::Response& reply) override {
    if (reply.status < 200 || reply.status > 299) {
      return Fail("fragment " + std::to_string(job_.index) + ": got status code " +
                  std::to_string(reply.status));
    }
    Result<uniqueFd> file = ctx_.dir.Create(name_);
    if (!file) return Forward(file.error());
    file_ = std::move(*file);
    writer_.emplace(file_.Get(), path_, *job_.onBytesWritten, buffer_);
    return {};
  }

  Result<void> Write(std::string_view piece) override {
    if (ctx_.cancelled.load(std::memory_order_relaxed)) return Fail("download cancelled");
    Result<std::size_t> written = writer_->Write(piece);
    if (!written) return Forward(written.error());
    return {};
  }

  // Writes out the rest (after a failed transfer too: the part keeps what came) and closes.
  Result<void> Close() {
    Result<void> flushed = writer_ ? writer_->Flush() : Result<void>{};
    Result<void> closed = file_.Close(path_);
    if (!flushed) return flushed;
    return closed;
  }

 private:
  workerContext& ctx_;
  const downloadJob& job_;
  std::string name_;
  std::string path_;
  std::span<char> buffer_;
  uniqueFd file_;
  std::optional<byteCounterWriter> writer_;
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

downloadResult runJob(workerContext& ctx, const downloadJob& job, std::span<char> buffer) {
  std::string name = *job.fname + ".mp4.ts.part" + std::to_string(job.index);
  auto failed = [&](const Error& err) { return downloadResult{err, {}, job.index}; };

  if (std::optional<struct stat> existing = ctx.dir.Status(name)) {
    Result<int64_t> length = job.frag->GetSize(ctx.client);
    if (!length) return failed(length.error());
    // A part is reused only when its size equals the length the server reports now: a
    // killed run leaves short parts behind, and they look just like finished ones.
    if (S_ISREG(existing->st_mode) && existing->st_size == *length) {
      reportBytes(*job.onBytesWritten, existing->st_size);
      return downloadResult{std::nullopt, std::move(name), job.index};
    }
  }

  partSink sink(ctx, job, name, buffer);
  Result<int64_t> saved = job.frag->Save(ctx.client, sink);
  Result<void> closed = sink.Close();
  if (!saved) return failed(saved.error());
  if (!closed) return failed(closed.error());
  return downloadResult{std::nullopt, std::move(name), job.index};
}

// One worker thread: takes jobs until the queue is empty and closed, and stops after the
// first job that fails (its error is the download's) or once nobody takes results.
void downloadWorker(workerContext& ctx, boundedQueue<downloadJob>& in,
                    boundedQueue<downloadResult>& out) {
  std::vector<char> buffer(kWriteBuffer);
  while (!ctx.cancelled.load(std::memory_order_relaxed)) {
    std::optional<downloadJob> job = in.Receive();
    if (!job) return;
    downloadResult result = runJob(ctx, *job, buffer);
    bool failed = result.err.has_value();
    if (!out.Send(std::move(result)) || failed) return;
  }
}

// Starts the workers and, whatever way Download leaves, stops them and waits for them: they
// use the client, the fragments and the directory, which must outlive them.
class workerPool {
 public:
  workerPool(workerContext& ctx, boundedQueue<downloadJob>& jobs,
             boundedQueue<downloadResult>& results, int32_t threads)
      : ctx_(ctx), jobs_(jobs), results_(results) {
    workers_.reserve(static_cast<std::size_t>(threads));
    for (int32_t i = 0; i < threads; ++i) {
      try {
        workers_.emplace_back([this] { downloadWorker(ctx_, jobs_, results_); });
      } catch (const std::system_error& e) {
        // Out of threads (a process or memory limit): the workers running take every job,
        // as the queue is shared. Without any, the download cannot start.
        if (workers_.empty())
          startError_ = Error("cannot start a download worker: " + std::string(e.what()));
        break;
      }
    }
  }
  ~workerPool() {
    // A worker in the middle of a transfer stops at its next chunk; one waiting on a silent
    // server stops at the client's low-speed limit.
    ctx_.cancelled.store(true, std::memory_order_relaxed);
    jobs_.Close();
    results_.Close();
    for (std::thread& worker : workers_) worker.join();
  }
  workerPool(const workerPool&) = delete;
  workerPool& operator=(const workerPool&) = delete;

  // Set when not a single worker could be started.
  const std::optional<Error>& StartError() const { return startError_; }

 private:
  workerContext& ctx_;
  boundedQueue<downloadJob>& jobs_;
  boundedQueue<downloadResult>& results_;
  std::vector<std::thread> workers_;
  std::optional<Error> startError_;
};

// Appends the parts in order to the output and deletes each once it is in. A part that
// cannot be appended fails the join, and it and every later part stay for the next run.
Result<void> joinParts(const workDir& dir, const std::vector<std::string>& parts,
                       const std::string& outPath) {
  uniqueFd out(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!out.Valid()) return std::unexpected(ErrnoError("open", outPath, errno));
  for (const std::string& part : parts) {
    std::string partPath = dir.PathOf(part);
    Result<uniqueFd> in = dir.OpenForReading(part);
    if (!in) return Forward(in.error());
    Result<void> copied = CopyAll(in->Get(), partPath, out.Get(), outPath);
    if (!copied) return copied;
    in->Close(partPath);  // read-only: nothing can be lost
    dir.Remove(part);
  }
  return out.Close(outPath);
}

}  // namespace

Result<void> M3u8::Download(const std::string& filename, int32_t threads,
                            const std::function<void(int32_t)>& onBytesWritten) {
  return Download(filename, threads, onBytesWritten, tempDir());
}

Result<void> M3u8::Download(const std::string& filename, int32_t threads,
                            const std::function<void(int32_t)>& onBytesWritten,
                            const std::string& workDirPath) {
  // Part names are the output name plus a suffix, opened inside the working directory; a
  // name with a "/" would reach into, or out of, other directories.
  if (filename.find('/') != std::string::npos) {
    return Fail("output name \"" + filename + "\" must not contain \"/\"");
  }
  Result<workDir> dir = workDir::Open(workDirPath);
  if (!dir) return Forward(dir.error());

  const std::size_t count = frags.size();
  if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    return Fail("too many fragments");
  }
  // Workers beyond one per fragment would have nothing to do.
  int32_t workers = std::max<int32_t>(1, threads);
  if (count > 0 && static_cast<std::size_t>(workers) > count) {
    workers = static_cast<int32_t>(count);
  }

  boundedQueue<downloadJob> jobs(count);
  for (std::size_t i = 0; i < count; ++i) {
    jobs.Send(downloadJob{&filename, static_cast<int32_t>(i), &onBytesWritten, frags[i].get()});
  }
  jobs.Close();
  boundedQueue<downloadResult> results(kResultQueueCapacity);
  workerContext ctx{client_, *dir};

  std::vector<std::string> parts(count);
  {
    workerPool pool(ctx, jobs, results, workers);
    if (pool.StartError()) return Forward(*pool.StartError());
    for (std::size_t taken = 0; taken < count; ++taken) {
      std::optional<downloadResult> result = results.Receive();
      if (!result) return Fail("download workers stopped early");
      if (result->err) return Forward(*result->err);
      parts[static_cast<std::size_t>(result->index)] = std::move(result->part);
    }
  }
  return joinParts(*dir, parts, filename + ".mp4.ts");
}

}  // namespace brelvantis::engine
