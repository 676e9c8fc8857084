#include "service/json_fetch.h"

#include <utility>

namespace brelvantis::service {

using nlohmann::json;

Result<json> decodeJson(std::string_view text) {
  // nlohmann reports what is wrong only through its exceptions; they stop here.
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    return Fail(e.what());
  }
}

Result<json> getJsonObject(http::Client& client, const std::string& url) {
  std::string body;
  bool bodyStarted = false;
  http::BodyHandler handler;
  handler.onHead = [&](const http::Response& head) {
    bodyStarted = head.status == 200;
    return bodyStarted;  // any other status means nothing is there: its body is never read
  };
  handler.onData = [&](std::string_view chunk) -> Result<bool> {
    body.append(chunk);
    return true;
  };
  Result<http::Response> reply = client.Get(url, handler);
  // A transfer that broke off inside the body is not an error by itself: whatever arrived is
  // decoded, and a cut-short object then fails in the decoder.
  if (!reply && !bodyStarted) return Forward(reply.error());
  if (reply && reply->status != 200) return Forward(NotFound());

  Result<json> value = decodeJson(body);
  if (!value) return Forward(value.error());
  if (value->is_null()) return json::object();
  // Moved, never copied: a copy walks the value recursively, and a server's deeply nested
  // reply would exhaust the stack.
  if (value->is_object()) return std::move(*value);
  // Let the decoder word a kind mismatch, as it does for any typed read.
  try {
    return json(value->get<json::object_t>());
  } catch (const json::exception& e) {
    return Fail(e.what());
  }
}

Result<json> getJsonObject(const Context& context, const std::string& url) {
  return getJsonObject(context.web, url);
}

}  // namespace brelvantis::service
