// SPDX-License-Identifier: MIT
#include "support/cdn_replica.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace brelvantis::testing {

// Serves a playlist and its segments through two handlers put on the given server, each reply bent
// by that segment's faults. Handlers and replica share one State: a request copies what it needs
// under the mutex and builds its reply without it, so a changed playlist or fault set applies to
// later requests only. Replies that wait do so on the condition variable, which the destructor
// signals. Request totals come from the server's own record, not from State.
struct CdnReplica::State {
  std::mutex mutex;
  std::condition_variable released;
  bool closing = false;
  std::string playlist;
  std::vector<std::shared_ptr<const std::string>> segments;
  std::vector<SegmentFaults> faults;
};

namespace {

using Body = SegmentFaults::Body;

// "seg<i>.ts" under dir; nullopt for anything else.
std::optional<std::size_t> segmentIndex(const std::string& path, const std::string& dir) {
  // With dir "/hls/", "/hls/seg12.ts" has 13 characters, so the digits are the 13 - 5 - 3 - 3 = 2
  // at position 8. The prefix and ".ts" cannot overlap, so the length never goes below zero;
  // "seg.ts" gives an empty string and is refused.
  if (path.rfind(dir + "seg", 0) != 0 || !path.ends_with(".ts")) return std::nullopt;
  std::string digits = path.substr(dir.size() + 3, path.size() - dir.size() - 3 - 3);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoul(digits);
}

}  // namespace

void ChunkedReply(httplib::Response& res, int status, const std::string& contentRange,
                  std::string body) {
  res.status = status;
  if (!contentRange.empty()) res.set_header("Content-Range", contentRange);
  // httplib calls the provider again with the offset moved on by what was written: the first call
  // sends the whole body, the next one ends the reply. The lambda owns the body because it runs
  // after this function has returned.
  res.set_chunked_content_provider(
      "video/mp2t", [body = std::move(body)](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) return sink.write(body.data(), body.size());
        sink.done();
        return true;
      });
}

CdnReplica::CdnReplica(ReplicaServer& server, std::vector<std::string> segments, std::string dir)
    : server_(server), dir_(std::move(dir)), state_(std::make_shared<State>()) {
  for (std::string& segment : segments) {
    state_->segments.push_back(std::make_shared<const std::string>(std::move(segment)));
  }
  state_->faults.resize(state_->segments.size());
  // Needs the segments in place, and the mutex free, since DefaultPlaylist locks it through
  // SegmentCount.
  state_->playlist = DefaultPlaylist();

  // The handlers capture this copy and the prefix below, never "this", so they hold nothing that
  // dies with the replica.
  std::shared_ptr<State> state = state_;
  server_.On("GET", PlaylistPath(), [state](const SeenRequest&, httplib::Response& res) {
    std::lock_guard lock(state->mutex);
    res.set_content(state->playlist, "application/vnd.apple.mpegurl");
  });
  std::string prefix = dir_;
  // httplib sends HEAD requests to GET handlers too, so this one answers both and tells them apart
  // by method.
  server_.OnPrefix("GET", dir_, [state, prefix](const SeenRequest& req, httplib::Response& res) {
    std::optional<std::size_t> index = segmentIndex(req.path, prefix);
    std::shared_ptr<const std::string> bytes;
    SegmentFaults faults;
    {
      // Held only for the copy: a reply that stalled with the mutex locked would block SetFaults
      // and every other request.
      std::lock_guard lock(state->mutex);
      if (index && *index < state->segments.size()) {
        bytes = state->segments[*index];
        faults = state->faults[*index];
      }
    }
    // Null means a name that is no segment's or an index past the end. An empty segment has a
    // non-null pointer and gets past this.
    if (!bytes) {
      res.status = 404;
      res.set_content("<html><body>404 Not Found</body></html>", "text/html");
      return;
    }
    // Comes before the look at getStatus, so a segment can pass HEAD and still fail GET.
    if (req.method == "HEAD") {
      res.status = faults.headStatus;
      if (faults.headWithoutLength) {
        // A chunked reply is the only one httplib sends without a Content-Length.
        res.set_chunked_content_provider("video/mp2t", [](std::size_t, httplib::DataSink& sink) {
          sink.done();
          return true;
        });
        return;
      }
      res.set_header(
          "Content-Length",
          std::to_string(faults.headLength.value_or(static_cast<int64_t>(bytes->size()))));
      return;
    }
    if (faults.getStatus < 200 || faults.getStatus > 299) {
      res.status = faults.getStatus;
      res.set_content("<html><body>error " + std::to_string(faults.getStatus) + "</body></html>",
                      "text/html");
      return;
    }
    res.status = faults.getStatus;
    // An empty segment ends here whatever its body fault, so the cases below have at least one
    // byte to send.
    if (bytes->empty() || faults.body == Body::kEmpty) {
      // httplib never ends a reply whose content provider has nothing to provide.
      res.set_content("", "video/mp2t");
      return;
    }
    // 1500 bytes give 750; a single byte gives 0, and the cut replies then close without sending
    // any of the body.
    const std::size_t half = bytes->size() / 2;
    switch (faults.body) {
      case Body::kWhole:
        res.set_content_provider(
            bytes->size(), "video/mp2t",
            [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              return sink.write(bytes->data() + offset, length);
            });
        return;
      case Body::kDropMidBody:
        res.set_chunked_content_provider(
            "video/mp2t", [bytes, half](std::size_t offset, httplib::DataSink& sink) {
              if (offset >= half) return false;  // closes without the last chunk
              return sink.write(bytes->data(), half);
            });
        return;
      case Body::kShortBody:
        res.set_content_provider(
            bytes->size(), "video/mp2t",
            [bytes, half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
              if (offset >= half) return false;
              return sink.write(bytes->data(), half);
            });
        return;
      case Body::kShortUnannounced:
        // Without a length the reply ends where the connection does, so the client cannot
        // tell that anything is missing. A provider that ends with done() would leave the
        // connection open for the next request, and the reply would end only when the
        // server's keep-alive wait (5 s) closes it; one that fails closes it at once.
        res.set_content_provider("video/mp2t",
                                 [bytes, half](std::size_t offset, httplib::DataSink& sink) {
                                   if (offset < half) sink.write(bytes->data(), half);
                                   return false;
                                 });
        return;
      case Body::kLonger: {
        // A 1500-byte segment with longerBy 1 is announced and sent as 1501 bytes. The provider
        // shares ownership of the new string, which must last until the reply is sent.
        auto longer = std::make_shared<const std::string>(
            *bytes + Bytes(faults.longerBy, static_cast<std::uint32_t>(bytes->size())));
        res.set_content_provider(
            longer->size(), "video/mp2t",
            [longer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              // Writes at most 1 MiB a call; httplib asks again from the new offset for the rest.
              return sink.write(longer->data() + offset, std::min<std::size_t>(length, 1 << 20));
            });
        return;
      }
      case Body::kEmpty:
        return;
      case Body::kTrickle: {
        // At least one byte a call, or a step of 0 would never move the offset.
        const std::size_t step = std::max<std::size_t>(1, faults.trickleBytes);
        const auto interval = faults.trickleInterval;
        res.set_content_provider(
            bytes->size(), "video/mp2t",
            [bytes, step, interval, state](std::size_t offset, std::size_t length,
                                           httplib::DataSink& sink) {
              // The first piece goes at once and each later one waits. For 1500 bytes in steps of
              // 1000, that is 1000, one interval, then the last 500.
              if (offset > 0) {
                std::unique_lock lock(state->mutex);
                if (state->released.wait_for(lock, interval, [&] { return state->closing; })) {
                  return false;
                }
              }
              return sink.write(bytes->data() + offset, std::min(step, length));
            });
        return;
      }
      case Body::kStall: {
        int stallSeconds = faults.stallSeconds;
        // Capped so the write cannot run past the segment. When it equals the whole size, the
        // reply completes and never stalls.
        std::size_t sent = std::min(faults.stallAfterBytes, bytes->size());
        res.set_content_provider(bytes->size(), "video/mp2t",
                                 [bytes, sent, state, stallSeconds](std::size_t offset, std::size_t,
                                                                    httplib::DataSink& sink) {
                                   if (offset < sent) return sink.write(bytes->data(), sent);
                                   std::unique_lock lock(state->mutex);
                                   // The wait gives up the mutex meanwhile, so other requests go
                                   // on. Timeout and release both end in a closed connection.
                                   state->released.wait_for(lock,
                                                            std::chrono::seconds(stallSeconds),
                                                            [&] { return state->closing; });
                                   return false;
                                 });
        return;
      }
    }
  });
}

CdnReplica::~CdnReplica() {
  std::lock_guard lock(state_->mutex);
  // Set under the mutex and never cleared: a provider that starts waiting after the notification
  // sees it and returns at once.
  state_->closing = true;
  state_->released.notify_all();
}

std::string CdnReplica::Bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  // xorshift32: cheap, and no two segments (or offsets) look alike.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Seed 0 starts at x = 1, which the shifts turn into 0x2001 and then 0x42021, so its first
    // byte is 0x21.
    out[i] = static_cast<char>(x & 0xff);
  }
  return out;
}

std::vector<std::string> CdnReplica::Segments(const std::vector<std::size_t>& sizes) {
  std::vector<std::string> segments;
  segments.reserve(sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    segments.push_back(Bytes(sizes[i], static_cast<std::uint32_t>(i)));
  }
  return segments;
}

std::string CdnReplica::DefaultPlaylist() const {
  std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n";
  for (std::size_t i = 0; i < SegmentCount(); ++i) {
    body += "#EXTINF:10.0,\nseg" + std::to_string(i) + ".ts\n";
  }
  return body + "#EXT-X-ENDLIST\n";
}

void CdnReplica::SetPlaylist(std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->playlist = std::move(body);
}

std::string CdnReplica::SegmentPath(std::size_t index) const {
  return dir_ + "seg" + std::to_string(index) + ".ts";
}

std::size_t CdnReplica::SegmentCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->segments.size();
}

// The reference outlives the lock, which holds because the segments do not change after
// construction; it must not be used once State is gone.
const std::string& CdnReplica::Segment(std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  if (index >= state_->segments.size()) throw std::out_of_range("no such segment");
  return *state_->segments[index];
}

std::string CdnReplica::Joined() const {
  std::lock_guard lock(state_->mutex);
  std::string all;
  for (const auto& segment : state_->segments) all += *segment;
  return all;
}

int64_t CdnReplica::TotalSize() const {
  std::lock_guard lock(state_->mutex);
  int64_t total = 0;
  for (const auto& segment : state_->segments) total += static_cast<int64_t>(segment->size());
  return total;
}

// Replaces the segment's whole fault set, so faults set earlier are not combined with the new
// ones.
void CdnReplica::SetFaults(std::size_t index, SegmentFaults faults) {
  std::lock_guard lock(state_->mutex);
  if (index >= state_->faults.size()) throw std::out_of_range("no such segment");
  state_->faults[index] = faults;
}

// Counts by the form of the name, so a request for an index past the end counts too, while the
// playlist does not.
int CdnReplica::TotalHeads() const {
  int n = 0;
  for (const SeenRequest& seen : server_.Requests()) {
    n += seen.method == "HEAD" && segmentIndex(seen.path, dir_).has_value();
  }
  return n;
}

int CdnReplica::TotalGets() const {
  int n = 0;
  for (const SeenRequest& seen : server_.Requests()) {
    n += seen.method == "GET" && segmentIndex(seen.path, dir_).has_value();
  }
  return n;
}

}  // namespace brelvantis::testing
