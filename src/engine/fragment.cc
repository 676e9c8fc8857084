#include "engine/fragment.h"

#include <charconv>
#include <optional>

namespace brelvantis::engine {

Result<int64_t> ParseContentLength(std::string_view value) {
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted.append(1, '"').append(value).append(1, '"');
  std::string_view digits = value;
  // One sign is part of the decimal syntax; from_chars takes "-" but not "+".
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-')) return Fail("parsing " + quoted + ": invalid syntax");
  }
  int64_t number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (end != digits.data() + digits.size() || ec == std::errc::invalid_argument) {
    return Fail("parsing " + quoted + ": invalid syntax");
  }
  if (ec == std::errc::result_out_of_range) {
    return Fail("parsing " + quoted + ": value out of range");
  }
  return number;
}

Result<int64_t> fragment::GetSize(http::Client& client) const {
  Result<http::Response> reply = client.Head(url);
  if (!reply) return Forward(reply.error());
  return ParseContentLength(reply->Header("Content-Length").value_or(""));
}

Result<int64_t> fragment::Save(http::Client& client, ByteSink& w) const {
  int64_t copied = 0;
  std::optional<Error> refused;
  http::BodyHandler body;
  body.onHead = [&](const http::Response& reply) {
    Result<void> opened = w.Open(reply);
    if (!opened) refused = opened.error();
    return opened.has_value();
  };
  body.onData = [&](std::string_view chunk) -> Result<bool> {
    while (!chunk.empty()) {
      std::string_view piece = chunk.substr(0, kCopyChunk);
      Result<void> written = w.Write(piece);
      if (!written) return Forward(written.error());
      copied += static_cast<int64_t>(piece.size());
      chunk.remove_prefix(piece.size());
    }
    return true;
  };
  Result<http::Response> reply = client.Get(url, body);
  if (!reply) return Forward(reply.error());
  if (refused) return Forward(*refused);
  return copied;
}

}  // namespace brelvantis::engine
