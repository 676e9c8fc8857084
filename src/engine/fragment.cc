#include "engine/fragment.h"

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
