// SPDX-License-Identifier: MIT
#include "engine/m3u8.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "engine/disk_names.h"
#include "engine/plain_client.h"
#include "engine/playlist.h"

namespace brelvantis::engine {

const std::string& tempDir() {
  static const std::string dir = WorkDirUnder(std::getenv("TMPDIR"));
  return dir;
}

Result<std::shared_ptr<M3u8>> New(const std::string& url, std::stop_token stop,
                                  const http::RetryPolicy& retry) {
  return New(PlainClient(), url, std::move(stop), retry);
}

Result<std::shared_ptr<M3u8>> New(http::Client& client, const std::string& url,
                                  std::stop_token stop, const http::RetryPolicy& retry) {
  http::Retrier retrier(retry, stop);
  for (;;) {
    playlistParser parser{std::string(PlaylistBaseUrl(url))};
    std::optional<http::Response> refused;
    http::BodyHandler body;
    // The playlist is taken whatever the status: an error page is not "#EXTM3U" and fails
    // there. Only a transient status with a try left is not taken.
    body.onHead = [&](const http::Response& reply) {
      if (retrier.WouldRetry(reply)) refused = reply;
      return !refused;
    };
    body.onData = [&parser](std::string_view chunk) { return parser.Feed(chunk); };
    Result<http::Response> reply = client.Get(url, body, stop);
    if (refused) {
      Result<bool> again = retrier.Again(*refused);
      if (!again) return Forward(again.error());
      continue;
    }
    // A parse error aborts the transfer and comes back here; so does a transfer that broke
    // before the end-list tag, since the fragments after the break would be missing unnoticed.
    if (!reply) {
      Result<bool> again = retrier.Again(reply.error());
      if (!again) return Forward(again.error());
      if (*again) continue;
      return Forward(reply.error());
    }
    Result<void> finished = parser.Finish();
    if (!finished) return Forward(finished.error());

    std::vector<std::shared_ptr<fragment>> frags;
    frags.reserve(parser.Fragments().size());
    for (parsedFragment& parsed : parser.Fragments()) {
      frags.push_back(std::make_shared<fragment>(fragment{parsed.seconds, std::move(parsed.url)}));
    }
    return std::make_shared<M3u8>(client, std::move(frags), retry);
  }
}

Result<int64_t> M3u8::GetTotalSize(std::stop_token stop) {
  if (totalSize > 0) return totalSize;
  if (frags.empty()) return 0;
  std::vector<int64_t> sizes(frags.size(), -1);
  int64_t sum = 0;
  // The length counts whatever the status, as a single fragment's GetSize does.
  auto take = [&sum, &sizes](std::size_t index, const http::Response& reply) -> Result<void> {
    Result<int64_t> length = ParseContentLength(reply.Header("Content-Length").value_or(""));
    if (!length) return Forward(length.error());
    if (*length < 0) {
      return Fail("fragment " + std::to_string(index) + ": negative length " +
                  std::to_string(*length));
    }
    if (__builtin_add_overflow(sum, *length, &sum)) {
      return Fail("total size: the segments' lengths add up to more than 64 bits hold");
    }
    sizes[index] = *length;
    return {};
  };

  // Every fragment is asked once; those whose HEAD failed transiently, or got a transient
  // status, are asked again together after one wait, while the policy has tries left.
  std::vector<std::size_t> asking(frags.size());
  for (std::size_t i = 0; i < asking.size(); ++i) asking[i] = i;
  http::Retrier retrier(retry_, stop);
  for (;;) {
    std::vector<std::string> urls;
    urls.reserve(asking.size());
    for (std::size_t index : asking) urls.push_back(frags[index]->url);
    std::vector<std::size_t> again;
    std::optional<Error> failure;
    std::optional<http::Response> refused;  // the one whose Retry-After asks for the most
    auto noteRefused = [&](const http::Response& reply) {
      auto asked = [](const http::Response& r) {
        std::optional<std::string> header = r.Header("Retry-After");
        auto wait = header ? http::ParseRetryAfter(*header, std::chrono::system_clock::now())
                           : std::nullopt;
        return wait.value_or(std::chrono::seconds(-1));
      };
      if (!refused || asked(reply) > asked(*refused)) refused = reply;
    };
    Result<void> measured = client_.HeadEach(
        urls, kMaxHeadConnections,
        [&](std::size_t at, const http::Response& reply) -> Result<void> {
          if (retrier.WouldRetry(reply)) {
            again.push_back(asking[at]);
            noteRefused(reply);
            return {};
          }
          return take(asking[at], reply);
        },
        stop,
        [&](std::size_t at, const Error& error) -> Result<void> {
          if (!retrier.WouldRetry(error)) return Forward(error);
          again.push_back(asking[at]);
          if (!failure) failure = error;
          return {};
        });
    if (!measured) return Forward(measured.error());
    if (again.empty()) break;
    Result<bool> waited = refused ? retrier.Again(*refused) : retrier.Again(*failure);
    if (!waited) return Forward(waited.error());
    asking = std::move(again);
  }
  totalSize = sum;
  fragSizes = std::move(sizes);
  return sum;
}

}  // namespace brelvantis::engine
