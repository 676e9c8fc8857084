// SPDX-License-Identifier: MIT
#include "engine/part_sink.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace brelvantis::engine {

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
  if (Result<void> whole = length_.Open(reply); !whole) return whole;
  Result<UniqueFd> file = dir_.Create(name_);
  if (!file) return Forward(file.error());
  file_ = std::move(*file);
  writer_.emplace(file_.Get(), path_, onBytesWritten_, buffer_);
  return {};
}

Result<void> PartSink::Write(std::string_view piece) {
  // Stops at once: a body that runs past its length must not fill the disk.
  if (Result<void> fits = length_.Take(piece.size()); !fits) return fits;
  // The writer reports the piece whatever its write then does.
  reported_ += static_cast<int64_t>(piece.size());
  Result<std::size_t> written = writer_->Write(piece);
  if (!written) return Forward(written.error());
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
  length_.Restart();
}

Result<void> PartSink::CheckComplete() const { return length_.CheckComplete(); }

}  // namespace brelvantis::engine
