// SPDX-License-Identifier: MIT
#include "engine/fragment.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/decimal.h"
#include "core/quote.h"
#include "engine/body_length.h"
#include "http/url.h"

namespace brelvantis::engine {
namespace {

// The Range header's "first-last" for a range.
std::string rangeHeaderFor(const ByteRange& range) {
  return std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1);
}

// What errors about a range of url call it: "GET address bytes first-last".
std::string rangeName(const std::string& url, const ByteRange& range) {
  return "GET " + http::RedactUrl(url) + " bytes " + rangeHeaderFor(range);
}

// A reply to a Range request, checked before its body is taken. A server that ignores the
// header answers 200 with the whole resource: taking its first bytes would pass off the wrong
// part of the file, so that is an error, not something to cut down.
Result<http::Response> rangeReply(const http::Response& reply, const std::string& url,
                                  const ByteRange& range) {
  // An error status reaches the sink as it came, which refuses it in its own words.
  if (reply.status < 200 || reply.status > 299) return reply;
  const std::string rangeHeader = rangeHeaderFor(range);
  const std::string what = rangeName(url, range) + ": ";
  if (reply.status != 206) {
    return Fail(what + "got status code " + std::to_string(reply.status) +
                ", not 206 (the server did not send the range asked for)");
  }
  const std::optional<std::string> contentRange = reply.Header("Content-Range");
  const std::string want = "bytes " + rangeHeader + "/";
  // The resource's size after the "/" is a number, or "*" when the server does not know it.
  const std::string_view size = contentRange && contentRange->starts_with(want)
                                    ? std::string_view(*contentRange).substr(want.size())
                                    : std::string_view();
  if (size.empty() ||
      (size != "*" && size.find_first_not_of("0123456789") != std::string_view::npos)) {
    return Fail(what + "got Content-Range " + Quote(contentRange.value_or("")) + ", want " +
                Quote(want + "<size>"));
  }
  // Past this check the sink sees the range as a resource of its own.
  http::Response whole = reply;
  whole.status = 200;
  std::erase_if(whole.headers, [](const auto& header) {
    return strcasecmp(header.first.c_str(), "Content-Length") == 0;
  });
  whole.headers.emplace_back("Content-Length", std::to_string(range.length));
  return whole;
}

// The network hands a body over in whatever pieces it has, a few kilobytes each on a slow or
// distant link. Gathering them into pieces of kCopyChunk keeps the sink's work (a progress
// report and a buffered write) per piece, not per packet, while a slow transfer still reports
// at least every kReportInterval as bytes come in.
class pieceGatherer {
 public:
  explicit pieceGatherer(ByteSink& w) : w_(w) { pending_.reserve(kCopyChunk); }

  // Takes a chunk of the body, handing on every piece it fills.
  Result<void> Add(std::string_view chunk) {
    while (!chunk.empty()) {
      if (pending_.empty() && chunk.size() >= kCopyChunk) {
        // A whole piece as it came: no copy.
        Result<void> written = hand(chunk.substr(0, kCopyChunk));
        if (!written) return written;
        chunk.remove_prefix(kCopyChunk);
        continue;
      }
      std::size_t take = std::min(chunk.size(), kCopyChunk - pending_.size());
      pending_.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (pending_.size() == kCopyChunk) {
        Result<void> written = Flush();
        if (!written) return written;
      }
    }
    if (!pending_.empty() && clock::now() - lastReport_ >= kReportInterval) return Flush();
    return {};
  }

  // Hands on what is gathered, a piece short of kCopyChunk.
  Result<void> Flush() {
    if (pending_.empty()) return {};
    Result<void> written = hand(pending_);
    pending_.clear();
    return written;
  }

  int64_t Handed() const { return handed_; }  // bytes the sink has taken

 private:
  using clock = std::chrono::steady_clock;

  Result<void> hand(std::string_view piece) {
    Result<void> written = w_.Write(piece);
    if (!written) return written;
    handed_ += static_cast<int64_t>(piece.size());
    lastReport_ = clock::now();
    return {};
  }

  ByteSink& w_;
  std::string pending_;
  clock::time_point lastReport_ = clock::now();
  int64_t handed_ = 0;
};

}  // namespace

Result<int64_t> ParseContentLength(std::string_view value) {
  std::expected<int64_t, NumberError> number = ParseDecimal<int64_t>(value);
  if (number) return *number;
  const char* why = number.error() == NumberError::kRange ? "value out of range" : "invalid syntax";
  return Fail("parsing " + Quote(value) + ": " + why);
}

Result<int64_t> fragment::GetSize(http::Client& client, std::stop_token stop) const {
  if (range) return range->length;
  Result<http::Response> reply = client.Head(url, std::move(stop));
  if (!reply) return Forward(reply.error());
  return ParseContentLength(reply->Header("Content-Length").value_or(""));
}

Result<int64_t> fragment::Save(http::Client& client, ByteSink& w, std::stop_token stop) const {
  pieceGatherer pieces(w);
  // The range's bytes are all the body may have.
  std::optional<BodyLength> rangeLength;
  if (range) rangeLength.emplace(rangeName(url, *range), range->length);
  std::optional<Error> refused;
  http::BodyHandler body;
  if (range) body.range = rangeHeaderFor(*range);
  body.onHead = [&](const http::Response& reply) {
    Result<http::Response> checked = range ? rangeReply(reply, url, *range) : reply;
    Result<void> opened = checked ? w.Open(*checked) : Forward(checked.error());
    if (!opened) refused = opened.error();
    return opened.has_value();
  };
  body.onData = [&](std::string_view chunk) -> Result<bool> {
    if (rangeLength) {
      if (Result<void> fits = rangeLength->Take(chunk.size()); !fits) return Forward(fits.error());
    }
    Result<void> added = pieces.Add(chunk);
    if (!added) return Forward(added.error());
    return true;
  };
  Result<http::Response> reply = client.Get(url, body, std::move(stop));
  if (!reply) return Forward(reply.error());
  if (refused) return Forward(*refused);
  Result<void> rest = pieces.Flush();
  if (!rest) return Forward(rest.error());
  if (rangeLength) {
    Result<void> whole = rangeLength->CheckComplete(pieces.Handed());
    if (!whole) return Forward(whole.error());
  }
  return pieces.Handed();
}

}  // namespace brelvantis::engine
