// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.h"
#include "engine/fragment.h"
#include "engine/output_busy.h"
#include "engine/stream_resources.h"
#include "http/client.h"
#include "http/retry.h"

namespace brelvantis::engine {

// The engine's working directory for part files, WorkDirUnder($TMPDIR). Computed on first use,
// then fixed for the process.
const std::string& tempDir();

// The working directory downloads put their parts in: tempDir(), or the user's own
// FallbackWorkDir($XDG_CACHE_HOME, $HOME) when what is at tempDir() is another user's (with
// the passwd entry's home directory when HOME is unset or empty). The
// first call that succeeds makes it (mode 0700) and checks it, and its path holds for the rest
// of the process; a call that fails (no TMPDIR, a refused directory) is the error and decides
// nothing.
Result<std::string> OpenWorkDir();

// The file a download's output named name is saved as in the output directory:
// "<name>.mp4.ts".
std::string OutputFileName(const std::string& name);

// The longest output name (without its extension) whose output, parts and side files all fit
// the name limits of outputDir and of the working directory.
std::size_t OutputNameLimit(const std::string& outputDir);

// Whether a download of output name filename into outputDir, with its parts in workDir, would
// find its locks free now (the one beside the output, then the working directory's): an error
// of kind OutputBusy() when another run holds one, else the error met trying, if any. The locks
// are taken and let go at once, so Download may still find them taken later.
Result<void> CheckOutputFree(const std::string& outputDir, const std::string& workDir,
                             const std::string& filename);

// A parsed HLS media playlist, fetched and measured with the plain client it was made with.
class M3u8 {
 public:
  // retry: how the stream's requests (size, segments) are tried again when they fail
  // transiently; by default they are not.
  M3u8(http::Client& client, std::vector<std::shared_ptr<fragment>> fragments,
       http::RetryPolicy retry = {})
      : frags(std::move(fragments)), client_(client), retry_(std::move(retry)) {}

  std::vector<std::shared_ptr<fragment>> frags;  // in playlist order; the index names parts
  // The keys and sections the fragments point at, and the playlist's address: New fills it.
  StreamResources resources;
  int64_t totalSize = 0;  // 0 or below: not measured yet

  // Each fragment's length as GetTotalSize measured it, by index; empty until it has. A
  // download takes exactly this many bytes for each segment: for an encrypted one that is its
  // ciphertext.
  const std::vector<int64_t>& FragSizes() const { return fragSizes_; }
  // Each section's length as GetTotalSize measured it, by index in resources.maps; empty until
  // it has.
  const std::vector<int64_t>& MapSizes() const { return mapSizes_; }

  // The section the output holds right before fragment index: the index in resources.maps of
  // the one it needs when the fragment before it needed another (or none), else -1.
  int32_t MapBefore(std::size_t index) const;

  // Sum of every fragment's and every section's length, kept per fragment in FragSizes() and
  // per section in MapSizes() too (nothing else writes them): a byte range's length, else a
  // HEAD request's Content-Length (at most kMaxHeadConnections at once). The first failure, a
  // negative length, a sum beyond 64 bits or sections that hold more than kMaxSectionsBytes
  // together end it and nothing is stored. A measured total is returned without requests.
  // With retries, HEADs that fail transiently or get a transient status are made again
  // together, after one wait, up to the policy's count; the last try's reply is taken as it is.
  Result<int64_t> GetTotalSize(std::stop_token stop = {});

  // Fetches every fragment with `threads` workers (at least one, at most one per fragment and
  // what the process's descriptors allow) into part files in OpenWorkDir(), then joins them in
  // order into the output and deletes them (DiskNames{OpenWorkDir(), filename} names them all).
  // - outputDir is the absolute path of the current directory, where the output and its
  //   temporary file are made. The caller names it, once: the record beside the parts knows a
  //   temporary output by that path, and a run in another directory does not take it over.
  // - Each body must be exactly the fragment's length in FragSizes() (else its Content-Length).
  // - A part holds its segment as fetched. Under a key that is the ciphertext, whose padding is
  //   checked as soon as the part is in (a part that would not decipher fails its job); the
  //   join deciphers it on its way into the output.
  // - The initialisation sections are fetched first, into memory, each distinct one once
  //   (each run fetches them again: they are a few kilobytes, and kMaxSectionsBytes at most
  //   together), and the join writes each before the fragments that need it, as MapBefore
  //   says.
  // - A part of an earlier run is reused only when the record beside the parts says it holds
  //   this fragment, and its size is the length; parts left without any record keep the size
  //   rule. One run per filename at a time: a second fails at once, with an error of kind
  //   OutputBusy(), whether its working directory is this one or another. The lock beside the
  //   output ("<name>.mp4.ts.lock" in outputDir) is taken before anything is fetched, and held,
  //   as the working directory's is, to the end.
  // - The temporary output beside the output carries the working directory's tag (DiskNames);
  //   one of another working directory is never continued nor deleted.
  // - The output appears whole (temporary file, sync, rename) or not at all; an existing file
  //   of that name is replaced only then.
  // onBytesWritten is called from the workers, several at once, with every piece written and
  // with the size of every reused part. filename must not contain "/". On failure the parts
  // stay for the next run.
  // A stop request ends it at once with an error for which Is(Cancelled()) holds: transfers
  // in flight are cut short, their parts stay unrecorded (so fetched again next time), and
  // complete parts stay recorded. Memory that runs out, here or on a worker, ends it the same
  // way with an error for which Is(OutOfMemory()) holds, as it does New and GetTotalSize.
  Result<void> Download(const std::string& outputDir, const std::string& filename, int32_t threads,
                        const std::function<void(int32_t)>& onBytesWritten,
                        std::stop_token stop = {});
  // The same with part files in workDir, used as it is (no other directory is tried).
  Result<void> Download(const std::string& outputDir, const std::string& filename, int32_t threads,
                        const std::function<void(int32_t)>& onBytesWritten,
                        const std::string& workDir, std::stop_token stop = {});

  http::Client& Client() const { return client_; }
  const http::RetryPolicy& Retry() const { return retry_; }

  // Told the index of each part once the join has appended it and noted it in the record; the
  // part is being deleted on another thread by then, or soon. A seam for tests that stop or
  // snapshot a join midway.
  std::function<void(int32_t)> onPartJoined;

 private:
  // GetTotalSize's and Download's work, which may throw std::bad_alloc.
  Result<int64_t> measure(std::stop_token stop);
  Result<void> download(const std::string& outputDir, const std::string& filename, int32_t threads,
                        const std::function<void(int32_t)>& onBytesWritten,
                        const std::string& workDir, std::stop_token stop);

  http::Client& client_;
  http::RetryPolicy retry_;
  std::vector<int64_t> fragSizes_;
  std::vector<int64_t> mapSizes_;
};

// GETs the playlist at url with the engine's own plain client and parses it; a transfer that
// fails before the playlist's end fails. Addresses in a playlist are resolved by RFC 3986
// against the address it finally came from, after redirects (PlaylistParser says the rest:
// web addresses only, no delta update, no gap).
// - A master playlist is followed once, to BestVariant; a variant address without a query of
//   its own gets url's query (the authorisation text the CDN wants). A variant that is itself
//   a master playlist fails.
// - Every key a fragment or section needs is fetched once per address (a 2xx reply of exactly
//   16 bytes), before New returns. A key that cannot be used (a method other than AES-128, a
//   format other than identity, a section under a key without IV) fails, naming what is not
//   supported. No message holds key bytes or a key address's query.
// - retry is how the playlist and key GETs and the stream's later requests are tried again: a
//   transient failure, or a reply with a transient status (whose body is then not read), makes
//   another try while the policy has one; the last reply is taken as it is.
Result<std::shared_ptr<M3u8>> New(const std::string& url, std::stop_token stop = {},
                                  const http::RetryPolicy& retry = {});
// The same with client, which the stream then uses for all its requests: tests give one with
// shorter limits.
Result<std::shared_ptr<M3u8>> New(http::Client& client, const std::string& url,
                                  std::stop_token stop = {}, const http::RetryPolicy& retry = {});

}  // namespace brelvantis::engine
