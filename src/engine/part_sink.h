// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "engine/body_length.h"
#include "engine/file_descriptor.h"
#include "engine/fragment.h"
#include "engine/work_dir.h"
#include "http/response.h"

namespace brelvantis::engine {

// Counts bytes on their way into a part file. They reach the file through the worker's
// buffer, so a segment costs a few large writes rather than one per received chunk.
class ByteCounterWriter {
 public:
  ByteCounterWriter(int fd, const std::string& path,
                    const std::function<void(int32_t)>& onBytesWritten, std::span<char> buffer)
      : fd_(fd), path_(path), onBytesWritten_(onBytesWritten), buffer_(buffer) {}

  // Reports p's length first, whatever the write then does, and takes all of p.
  Result<std::size_t> Write(std::string_view p);
  // Writes out what the buffer holds.
  Result<void> Flush();

 private:
  int fd_;
  const std::string& path_;
  const std::function<void(int32_t)>& onBytesWritten_;
  std::span<char> buffer_;
  std::size_t used_ = 0;
};

// The sink a worker gives Save for the fragment at index, writing the part named name in dir.
// The part file is created only once the server has answered with a whole 2xx reply: an error
// page must never be taken for video, nor wipe a part that an earlier run left. The body must
// be exactly the segment's length: length as measured before the download, or else (length
// -1) the reply's Content-Length.
class PartSink final : public ByteSink {
 public:
  PartSink(const WorkDir& dir, std::string name, int32_t index, int64_t length,
           const std::function<void(int32_t)>& onBytesWritten, std::span<char> buffer)
      : dir_(dir),
        name_(std::move(name)),
        path_(dir.PathOf(name_)),
        onBytesWritten_(onBytesWritten),
        buffer_(buffer),
        length_("fragment " + std::to_string(index), length) {}

  Result<void> Open(const http::Response& reply) override;
  Result<void> Write(std::string_view piece) override;

  // Writes out the rest (after a failed transfer too: the part keeps what came) and closes.
  Result<void> Close();
  // After a transfer that ended well: the body had all of its length. A part that is not
  // the whole segment, or that held more, is deleted so that no size check can take it.
  Result<void> CheckComplete() const;
  void Discard() const { dir_.Remove(name_); }
  // Whether the body ran past its length (the part holds a cut, so it must be discarded).
  bool TooLong() const { return length_.Overran(); }
  int64_t Length() const { return length_.Got(); }
  // The reply Open refused for its status, until the next Open; null if none.
  const http::Response* Refused() const { return length_.Refused(); }
  // Makes the sink ready for another try of the fetch: the part is deleted, and every byte
  // reported so far is taken back from the progress (reported as a negative count), so a
  // segment's bytes count once however many tries it takes.
  void Restart();

 private:
  const WorkDir& dir_;
  std::string name_;
  std::string path_;
  const std::function<void(int32_t)>& onBytesWritten_;
  std::span<char> buffer_;
  UniqueFd file_;
  std::optional<ByteCounterWriter> writer_;
  BodyLength length_;     // of the bytes written to the part
  int64_t reported_ = 0;  // bytes told to onBytesWritten
};

}  // namespace brelvantis::engine
