// SPDX-License-Identifier: MIT
#include "http/client.h"

#include <utility>

#include "http/cookie_store.h"
#include "http/curl_global.h"
#include "http/curl_handles.h"
#include "http/handle_pool.h"
#include "http/multi_driver.h"
#include "http/transfer.h"

namespace brelvantis::http {
namespace {

// Runs the request the transfer has readied on handle, alone, until it ends: what
// curl_easy_perform would do, but a stop request reaches it even while the server is silent.
CURLcode performAlone(SoloHandle& handle, const std::stop_token& stop, std::string& driverError) {
  CURLM* multi = handle.multi.get();
  CURL* easy = handle.easy.get();
  CURLMcode added = curl_multi_add_handle(multi, easy);
  if (added != CURLM_OK) {
    driverError = curl_multi_strerror(added);
    return CURLE_FAILED_INIT;
  }
  CURLcode result = CURLE_OK;
  Result<DriveEnd> end = DriveTransfers(multi, stop, [&result](CURL*, CURLcode rc) {
    result = rc;
    return false;
  });
  if (!end) {
    driverError = end.error().message();
    result = CURLE_FAILED_INIT;
  } else if (*end == DriveEnd::kStopped) {
    // Taking the handle out below ends the transfer and closes its connection.
    result = CURLE_ABORTED_BY_CALLBACK;
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

// One request chain: the first request and every redirect it follows.
Result<Response> runChain(const ClientOptions& options, CookieStore* cookies, HandlePool& pool,
                          Method method, std::string url, const FormFields* fields,
                          const BodyHandler& body, std::stop_token stop) {
  Transfer transfer(options, cookies, method, std::move(url), fields, &body, std::move(stop));
  for (;;) {
    SoloHandle handle = pool.Acquire();
    if (!handle) return std::unexpected(transfer.Failed("cannot create a transfer"));
    // No curl_easy_reset: it would leak the cookie engine's set-up in this libcurl. Begin
    // sets every option a request depends on instead.
    Result<void> begun = transfer.Begin(handle.easy.get());
    if (!begun) return std::unexpected(begun.error());
    std::string driverError;
    CURLcode rc = performAlone(handle, transfer.StopToken(), driverError);
    Result<Transfer::Next> next = transfer.Finish(rc);
    if (!next && !driverError.empty() && !next.error().Is(Cancelled())) {
      return std::unexpected(transfer.Failed(driverError));
    }
    if (!next) return std::unexpected(next.error());
    // A handle whose transfer we cut short has a half-read connection: don't reuse it.
    if (!transfer.CutShort()) pool.Release(std::move(handle));
    if (*next == Transfer::Next::kDone) return transfer.Reply();
  }
}

}  // namespace

Client::Client(ClientOptions options)
    : options_(options),
      cookies_(options.keepCookies ? std::make_unique<CookieStore>() : nullptr),
      handles_(std::make_unique<HandlePool>()) {
  EnsureCurlGlobal();
}

Client::~Client() = default;

Result<Response> Client::Get(const std::string& url, const BodyHandler& body,
                             std::stop_token stop) {
  return runChain(options_, cookies_.get(), *handles_, Method::kGet, url, nullptr, body,
                  std::move(stop));
}

Result<Response> Client::Head(const std::string& url, std::stop_token stop) {
  return runChain(options_, cookies_.get(), *handles_, Method::kHead, url, nullptr, {},
                  std::move(stop));
}

Result<Response> Client::PostForm(const std::string& url, const FormFields& fields,
                                  const BodyHandler& body, std::stop_token stop) {
  return runChain(options_, cookies_.get(), *handles_, Method::kPost, url, &fields, body,
                  std::move(stop));
}

}  // namespace brelvantis::http
