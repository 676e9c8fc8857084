// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/client.h"
#include "http/cookie_store.h"
#include "http/response.h"

namespace brelvantis::http {

enum class Method { kGet, kHead, kPost };

// One request chain (the first request and every redirect it follows), one request at a
// time on an easy handle that its driver lends it: a single transfer drives it alone, HeadEach
// drives many side by side. Whatever drives it, a chain gets the same options, the same
// header parsing, the same error texts ("METHOD address-without-query: what") and the same
// redirect rule:
// - a GET or HEAD chain follows 301, 302, 303 and 307; a POST chain only 302 and 303;
// - a follow-up is a bodiless GET, or a HEAD for a HEAD chain, to the Location resolved
//   against the address that got it (ResolveReference);
// - the tenth redirect, or a redirect without Location, is an error;
// - a stop request ends the chain with an error that Is(Cancelled()), whether it comes
//   before a request, while connecting, while waiting for the reply or in the body.
// Not movable: libcurl's callbacks hold its address while a request runs.
class Transfer {
 public:
  // fields (POST only) and body must outlive the transfer; body may be null (no body wanted).
  Transfer(const ClientOptions& options, CookieStore* cookies, Method method, std::string url,
           const FormFields* fields, const BodyHandler* body, std::stop_token stop);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Readies handle for the chain's next request: sets every option (nothing is left to what
  // the handle's last use set, since handles are reused) and gives it the cookie jar's
  // cookies. The handle belongs to the transfer until Finish.
  Result<void> Begin(CURL* handle);

  enum class Next {
    kDone,    // Reply() is the chain's answer
    kFollow,  // a redirect to follow: Begin the next request
  };
  // Ends the request that ran on the handle and ended with rc: takes back its cookies, then
  // applies the redirect rule.
  Result<Next> Finish(CURLcode rc);

  // The error for a request whose driver failed (what: the driver's words).
  Error Failed(std::string_view what) const;
  // The error of a chain that ended because stop was requested: Is(Cancelled()).
  Error StopError() const;
  // Between Begin and Finish.
  bool InFlight() const { return handle_ != nullptr; }

  // The last reply: the chain's answer after kDone.
  const Response& Reply() const { return response_; }
  // The body handler cut the last request short: its connection is half-read, so the handle
  // must not serve another request.
  bool CutShort() const { return stopped_; }
  const std::stop_token& StopToken() const { return stop_; }

 private:
  static std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* user);
  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  // What the two callbacks above do, which may run out of memory.
  std::size_t HeaderLine(std::string_view data);
  std::size_t BodyData(std::string_view data);
  // Ends the request with OutOfMemory(): 0, which stops the transfer.
  std::size_t RanOutOfMemory();
  static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);
  // Begin's two halves: how the handle connects and reads, then what it asks.
  CURLcode SetTransportOptions(CURL* handle);
  CURLcode SetRequestOptions(CURL* handle);
  void StartReply(std::string_view statusLine);
  Error RequestError(Method method, std::string_view what) const;

  const ClientOptions& options_;
  CookieStore* cookies_;  // null: no cookies
  const Method chainStart_;
  Method method_;
  std::string url_;
  const FormFields* fields_;
  const BodyHandler* body_;
  std::stop_token stop_;
  int socketErrno_ = 0;  // why the last socket could not be made; libcurl does not tell
  int redirects_ = 0;

  // State of the current request, shared with libcurl's callbacks.
  CURL* handle_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::string postBody_;
  CookieStore::Snapshot cookiesBefore_;
  Response response_;
  bool redirect_ = false;  // a reply this chain follows: its body is discarded
  bool stopped_ = false;   // the body handler asked to read no further: not an error
  std::optional<Error> sinkError_;
};

}  // namespace brelvantis::http
