// SPDX-License-Identifier: MIT
#include "service/json_fetch.h"

#include <string>
#include <utility>

#include "http/url.h"

namespace brelvantis::service {

using nlohmann::json;

namespace {

// The byte the decoder stopped at, as a reader can find it in the text: quoted when it can be
// printed, else in hexadecimal.
std::string describeByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (c == '\'') return "\"'\"";
  if (byte >= 0x20 && byte < 0x7f) return std::string("'").append(1, c).append("'");
  constexpr const char* kHex = "0123456789abcdef";
  return std::string("byte 0x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 0xf]);
}

}  // namespace

Result<json> DecodeJson(std::string_view text, std::string_view what) {
  const std::string prefix = std::string(what).append(": ");
  // nlohmann reports what is wrong only through its exceptions; they stop here, and their
  // texts (the library's own wording) are not what a user should read.
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return Fail(prefix + "no JSON value");
    }
    // e.byte counts the bytes read, the offending one included; past the end, the text ran
    // out before the value was complete.
    if (e.byte == 0 || e.byte > text.size()) {
      return Fail(prefix + "JSON cut short after " + std::to_string(text.size()) + " bytes");
    }
    return Fail(prefix + "invalid JSON at byte " + std::to_string(e.byte) + ": unexpected " +
                describeByte(text[e.byte - 1]));
  } catch (const json::out_of_range&) {
    return Fail(prefix + "invalid JSON: a number out of range");
  } catch (const json::exception&) {
    return Fail(prefix + "invalid JSON");
  }
}

Result<json> getJsonObject(http::Client& client, const std::string& url,
                           const http::RetryPolicy& retry, std::stop_token stop) {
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
  Result<http::Response> reply =
      http::GetWithRetries(client, url, handler, retry, std::move(stop), [&] {
        body.clear();
        bodyStarted = false;
      });
  // A transfer that broke off inside the body is not an error by itself: whatever arrived is
  // decoded, and a cut-short object then fails in the decoder.
  if (!reply && !bodyStarted) return Forward(reply.error());
  if (reply && reply->status != 200) return Forward(NotFound());

  const std::string source = std::string("JSON from ").append(http::RedactUrl(url));
  Result<json> value = DecodeJson(body, source);
  if (!value) return Forward(value.error());
  if (value->is_null()) return json::object();
  // Moved, never copied: a copy walks the value recursively, and a server's deeply nested
  // reply would exhaust the stack.
  if (value->is_object()) return std::move(*value);
  return Fail(source + ": a JSON " + value->type_name() + ", not an object");
}

Result<json> getJsonObject(const Context& context, const std::string& url) {
  return getJsonObject(context.web, url, context.retry, context.stop);
}

}  // namespace brelvantis::service
