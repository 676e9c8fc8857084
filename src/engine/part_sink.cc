// SPDX-License-Identifier: MIT
#include "engine/part_sink.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace brelvantis::engine {
namespace {

std::string lengthMismatch(int32_t index, const std::string& got, int64_t want) {
  return "fragment " + std::to_string(index) + ": got " + got + " bytes, want " +
         std::to_string(want);
}

}  // namespace

Result<std::size_t> ByteCounterWriter::Write(std::string_view p) {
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

Result<void> ByteCounterWriter::Flush() {
  std::string_view pending(buffer_.data(), used_);
  used_ = 0;
  return WriteAll(fd_, pending, path_);
}

Result<void> PartSink::Open(const http::Response& reply) {
  refused_.reset();
  if (reply.status < 200 || reply.status > 299) {
    refused_ = reply;
    return Fail("fragment " + std::to_string(index_) + ": got status code " +
                std::to_string(reply.status));
  }
  if (reply.status == 206) {
    // Only part of the segment, though none was asked for.
    return Fail("fragment " + std::to_string(index_) + ": got status code 206 (a partial reply)");
  }
  if (want_ < 0) {
    Result<int64_t> announced = ParseContentLength(reply.Header("Content-Length").value_or("-"));
    if (announced && *announced >= 0) want_ = *announced;
  }
  Result<UniqueFd> file = dir_.Create(name_);
  if (!file) return Forward(file.error());
  file_ = std::move(*file);
  writer_.emplace(file_.Get(), path_, onBytesWritten_, buffer_);
  return {};
}

Result<void> PartSink::Write(std::string_view piece) {
  if (want_ >= 0 && static_cast<int64_t>(piece.size()) > want_ - got_) {
    // Stop at once: a body that runs past its length must not fill the disk.
    tooLong_ = true;
    return Fail(lengthMismatch(
        index_, std::to_string(got_ + static_cast<int64_t>(piece.size())) + " or more", want_));
  }
  // The writer reports the piece whatever its write then does.
  reported_ += static_cast<int64_t>(piece.size());
  Result<std::size_t> written = writer_->Write(piece);
  if (!written) return Forward(written.error());
  got_ += static_cast<int64_t>(piece.size());
  return {};
}

Result<void> PartSink::Close() {
  Result<void> flushed = writer_ ? writer_->Flush() : Result<void>{};
  Result<void> closed = file_.Close(path_);
  if (!flushed) return flushed;
  return closed;
}

void PartSink::Restart() {
  // The failed try's bytes are not worth writing out, nor is how closing them went.
  writer_.reset();
  static_cast<void>(file_.Close(path_));
  Discard();
  // The progress counts in 32 bits: a large part is taken back in several reports.
  while (reported_ > 0) {
    const int64_t step = std::min<int64_t>(reported_, std::numeric_limits<int32_t>::max());
    onBytesWritten_(static_cast<int32_t>(-step));
    reported_ -= step;
  }
  want_ = given_;
  got_ = 0;
  tooLong_ = false;
}

Result<void> PartSink::CheckComplete() const {
  if (want_ >= 0 && got_ != want_) return Fail(lengthMismatch(index_, std::to_string(got_), want_));
  return {};
}

}  // namespace brelvantis::engine
