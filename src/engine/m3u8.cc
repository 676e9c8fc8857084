// SPDX-License-Identifier: MIT
#include "engine/m3u8.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "engine/disk_names.h"
#include "engine/part_file.h"
#include "engine/plain_client.h"
#include "engine/playlist.h"

namespace brelvantis::engine {

const std::string& tempDir() {
  static const std::string dir = WorkDirUnder(std::getenv("TMPDIR"));
  return dir;
}

Result<std::string> OpenWorkDir() {
  static std::mutex mutex;
  static std::optional<std::string> opened;
  std::lock_guard lock(mutex);
  if (!opened) {
    Result<workDir> dir = workDir::OpenOrPrivate(tempDir());
    if (!dir) return Forward(dir.error());
    opened = dir->Path();
  }
  return *opened;
}

Result<std::shared_ptr<M3u8>> New(const std::string& url, std::stop_token stop) {
  return New(PlainClient(), url, std::move(stop));
}

Result<std::shared_ptr<M3u8>> New(http::Client& client, const std::string& url,
                                  std::stop_token stop) {
  playlistParser parser{std::string(PlaylistBaseUrl(url))};
  http::BodyHandler body;
  // The playlist is taken whatever the status: an error page is not "#EXTM3U" and fails there.
  body.onHead = [](const http::Response&) { return true; };
  body.onData = [&parser](std::string_view chunk) { return parser.Feed(chunk); };
  Result<http::Response> reply = client.Get(url, body, std::move(stop));
  // A parse error aborts the transfer and comes back here; so does a transfer that broke
  // before the end-list tag, since the fragments after the break would be missing unnoticed.
  if (!reply) return Forward(reply.error());
  Result<void> finished = parser.Finish();
  if (!finished) return Forward(finished.error());

  std::vector<std::shared_ptr<fragment>> frags;
  frags.reserve(parser.Fragments().size());
  for (parsedFragment& parsed : parser.Fragments()) {
    frags.push_back(std::make_shared<fragment>(fragment{parsed.seconds, std::move(parsed.url)}));
  }
  auto m3u8 = std::make_shared<M3u8>(client, std::move(frags));
  m3u8->url = url;
  return m3u8;
}

Result<int64_t> M3u8::GetTotalSize(std::stop_token stop) {
  if (totalSize > 0) return totalSize;
  if (frags.empty()) return 0;
  std::vector<std::string> urls;
  urls.reserve(frags.size());
  for (const std::shared_ptr<fragment>& frag : frags) urls.push_back(frag->url);
  std::vector<int64_t> sizes(frags.size(), -1);
  int64_t sum = 0;
  Result<void> measured = client_.HeadEach(
      urls, kMaxHeadConnections,
      [&sum, &sizes](std::size_t index, const http::Response& reply) -> Result<void> {
        // The length counts whatever the status, as a single fragment's GetSize does.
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
      },
      std::move(stop));
  if (!measured) return Forward(measured.error());
  totalSize = sum;
  fragSizes = std::move(sizes);
  return sum;
}

}  // namespace brelvantis::engine
