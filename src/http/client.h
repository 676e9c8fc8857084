// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "http/response.h"

namespace brelvantis::http {

class CookieStore;
class HandlePool;

// Limits on each request of a client that end one whose server stopped answering. None of
// them bounds a transfer that is slow but moving: there is no overall time-out.
struct StallLimits {
  long connectTimeoutSeconds = 0;   // 0: libcurl's default
  long lowSpeedBytesPerSecond = 0;  // a request slower than this for lowSpeedSeconds fails
  long lowSpeedSeconds = 0;         // 0: no such check
};

// The limits of this program's own clients. Both the web client and the CDN client use them, so
// a silent server ends a page request and a segment alike: one that cannot be reached in 30 s,
// or a transfer that moves less than 1 byte/s for 60 s, fails instead of holding the run for
// ever, while a slow transfer that keeps moving takes as long as it needs.
inline constexpr StallLimits kDefaultStallLimits{
    .connectTimeoutSeconds = 30, .lowSpeedBytesPerSecond = 1, .lowSpeedSeconds = 60};

struct ClientOptions {
  // Keep cookies in memory and send them back; shared by every request of the client.
  bool keepCookies = false;
  StallLimits stallLimits{};  // none unless given
};

// What to do with the body of the final reply. Bodies of redirect replies never reach it.
struct BodyHandler {
  // Called once the final reply's status and headers are in; returning false skips the body.
  std::function<bool(const Response&)> onHead;
  // Called for each chunk of the body, in order. true: go on; false: stop reading, which is
  // not an error; an error: abort the request with that error.
  std::function<Result<bool>(std::string_view chunk)> onData;
  // The bytes to ask for, as a Range header's "first-last" (e.g. "0-1023"); empty: the whole
  // resource. Whether the server honoured it is for onHead to judge.
  std::string range{};
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// An HTTP client over libcurl, safe for concurrent use by many threads. Every request path
// follows redirects by hand, by one rule: a chain that starts with GET or HEAD follows 301,
// 302, 303 and 307 (not 308); one that starts with a form POST follows only 302 and 303;
// follow-ups are bodiless GETs (HEADs for a HEAD chain); the tenth redirect, or a redirect
// without Location, is an error; only http and https. libcurl's own proxy handling
// (http_proxy) is left on. Error texts never carry a query string.
//
// Every request watches the stop token it is given: once stop is requested, the request
// ends within a fraction of a second, wherever it is (connecting, waiting for the reply,
// reading the body), with an error "METHOD address: cancelled" that Is(Cancelled()).
class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Result<Response> Get(const std::string& url, const BodyHandler& body = {},
                       std::stop_token stop = {});
  Result<Response> Head(const std::string& url, std::stop_token stop = {});
  // POSTs the fields as application/x-www-form-urlencoded, in the order given.
  Result<Response> PostForm(const std::string& url, const FormFields& fields,
                            const BodyHandler& body = {}, std::stop_token stop = {});

  // HEADs every address concurrently from the calling thread, with at most maxConnections
  // transfers in flight, and hands each final reply to onReply (in completion order) with the
  // address's index. Each address is a chain of its own, as Head would make it. The first
  // failed request, or the first error onReply returns, stops everything and is returned;
  // with onFailure, a failed request is handed to it instead, with its address's index, and
  // only an error it returns stops everything. The addresses are read while it runs.
  Result<void> HeadEach(
      const std::vector<std::string_view>& urls, std::size_t maxConnections,
      const std::function<Result<void>(std::size_t index, const Response&)>& onReply,
      std::stop_token stop = {},
      const std::function<Result<void>(std::size_t index, const Error&)>& onFailure = {});

 private:
  ClientOptions options_;
  std::unique_ptr<CookieStore> cookies_;  // null without keepCookies
  std::unique_ptr<HandlePool> handles_;   // idle easy handles, reused so connections are too
};

// The protocols any transfer, and any redirect, may use.
inline constexpr const char* kWebProtocols = "http,https";

}  // namespace brelvantis::http
