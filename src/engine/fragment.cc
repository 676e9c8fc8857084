// SPDX-License-Identifier: MIT
#include "engine/fragment.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "core/decimal.h"
#include "core/quote.h"

namespace brelvantis::engine {

Result<int64_t> ParseContentLength(std::string_view value) {
  std::expected<int64_t, NumberError> number = ParseDecimal<int64_t>(value);
  if (number) return *number;
  const char* why = number.error() == NumberError::kRange ? "value out of range" : "invalid syntax";
  return Fail("parsing " + Quote(value) + ": " + why);
}

Result<int64_t> fragment::GetSize(http::Client& client, std::stop_token stop) const {
  Result<http::Response> reply = client.Head(url, std::move(stop));
  if (!reply) return Forward(reply.error());
  return ParseContentLength(reply->Header("Content-Length").value_or(""));
}

Result<int64_t> fragment::Save(http::Client& client, ByteSink& w, std::stop_token stop) const {
  using clock = std::chrono::steady_clock;
  // The network hands the body over in whatever pieces it has, a few kilobytes each on a slow
  // or distant link. Gathering them into larger pieces keeps the sink's work (a progress
  // report and a buffered write) per piece, not per packet, while a slow transfer still
  // reports at least every kReportInterval as bytes come in.
  int64_t copied = 0;
  std::string pending;
  pending.reserve(kCopyChunk);
  clock::time_point lastReport = clock::now();
  std::optional<Error> refused;
  auto hand = [&](std::string_view piece) -> Result<void> {
    Result<void> written = w.Write(piece);
    if (!written) return written;
    copied += static_cast<int64_t>(piece.size());
    lastReport = clock::now();
    return {};
  };
  auto handPending = [&]() -> Result<void> {
    if (pending.empty()) return {};
    Result<void> written = hand(pending);
    pending.clear();
    return written;
  };
  http::BodyHandler body;
  body.onHead = [&](const http::Response& reply) {
    Result<void> opened = w.Open(reply);
    if (!opened) refused = opened.error();
    return opened.has_value();
  };
  body.onData = [&](std::string_view chunk) -> Result<bool> {
    while (!chunk.empty()) {
      if (pending.empty() && chunk.size() >= kCopyChunk) {
        // A whole piece as it came: no copy.
        Result<void> written = hand(chunk.substr(0, kCopyChunk));
        if (!written) return Forward(written.error());
        chunk.remove_prefix(kCopyChunk);
        continue;
      }
      std::size_t take = std::min(chunk.size(), kCopyChunk - pending.size());
      pending.append(chunk.substr(0, take));
      chunk.remove_prefix(take);
      if (pending.size() == kCopyChunk) {
        Result<void> written = handPending();
        if (!written) return Forward(written.error());
      }
    }
    if (!pending.empty() && clock::now() - lastReport >= kReportInterval) {
      Result<void> written = handPending();
      if (!written) return Forward(written.error());
    }
    return true;
  };
  Result<http::Response> reply = client.Get(url, body, std::move(stop));
  if (!reply) return Forward(reply.error());
  if (refused) return Forward(*refused);
  Result<void> rest = handPending();
  if (!rest) return Forward(rest.error());
  return copied;
}

}  // namespace brelvantis::engine
