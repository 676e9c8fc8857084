// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/replica_server.h"

namespace brelvantis::testing {

// How one segment misbehaves. The default answers GET with the whole body and HEAD with its
// Content-Length.
struct SegmentFaults {
  enum class Body {
    kWhole,
    kDropMidBody,  // chunked; the connection closes halfway, before the last chunk
    kShortBody,    // Content-Length says the whole size; half is sent, then the connection closes
    kStall,  // headers and stallAfterBytes of the body, then nothing until the replica goes or
             // stallSeconds pass
    kShortUnannounced,  // no Content-Length, not chunked: half the body, then the close ends it
    kLonger,            // the whole body and then longerBy bytes more, all announced
    kEmpty,             // an empty body, announced as such
    kTrickle,           // the whole body, trickleBytes at a time, trickleInterval apart
  };
  int getStatus = 200;  // outside 2xx: the reply carries an HTML error page instead
  Body body = Body::kWhole;
  int headStatus = 200;
  bool headWithoutLength = false;     // HEAD reply without any Content-Length
  std::optional<int64_t> headLength;  // HEAD's Content-Length instead of the body's size
  int stallSeconds = 30;
  std::size_t stallAfterBytes = 0;
  std::size_t longerBy = 1;  // kLonger's extra bytes
  std::size_t trickleBytes = 1000;
  std::chrono::milliseconds trickleInterval{10};
};

// The common faults, one at a time.
inline SegmentFaults GetStatusFault(int status) {
  SegmentFaults faults;
  faults.getStatus = status;
  return faults;
}
inline SegmentFaults BodyFault(SegmentFaults::Body body, int stallSeconds = 30) {
  SegmentFaults faults;
  faults.body = body;
  faults.stallSeconds = stallSeconds;
  return faults;
}
inline SegmentFaults HeadReplyFault(int status, int64_t length) {
  SegmentFaults faults;
  faults.headStatus = status;
  faults.headLength = length;
  return faults;
}
inline SegmentFaults HeadWithoutLengthFault() {
  SegmentFaults faults;
  faults.headWithoutLength = true;
  return faults;
}

// Answers with status, the Content-Range given (none when empty) and body in one chunk, without
// a Content-Length, so the server adds nothing of its own: a range reply exactly as a test
// writes it, right or wrong.
void ChunkedReply(httplib::Response& res, int status, const std::string& contentRange,
                  std::string body);

// A CDN directory on a ReplicaServer: a media playlist "index.m3u8" and its segments
// "seg<i>.ts", with per-segment faults and counts of the requests each path got.
class CdnReplica {
 public:
  // Serves segments (their bytes, in order) under dir ("/hls/" by default; ends with "/").
  CdnReplica(ReplicaServer& server, std::vector<std::string> segments, std::string dir = "/hls/");
  ~CdnReplica();  // releases stalled replies
  CdnReplica(const CdnReplica&) = delete;
  CdnReplica& operator=(const CdnReplica&) = delete;

  // size deterministic bytes, different for each seed.
  static std::string Bytes(std::size_t size, std::uint32_t seed);
  // One segment of Bytes per size, seeded by its index.
  static std::vector<std::string> Segments(const std::vector<std::size_t>& sizes);

  // The playlist served: by default "#EXTM3U", then "#EXTINF:10.0," and "seg<i>.ts" per
  // segment, then "#EXT-X-ENDLIST".
  std::string DefaultPlaylist() const;
  void SetPlaylist(std::string body);

  std::string PlaylistPath() const { return dir_ + "index.m3u8"; }
  std::string PlaylistUrl() const { return server_.Origin() + PlaylistPath(); }
  std::string SegmentPath(std::size_t index) const;
  std::string SegmentUrl(std::size_t index) const { return server_.Origin() + SegmentPath(index); }

  std::size_t SegmentCount() const;
  const std::string& Segment(std::size_t index) const;
  std::string Joined() const;  // every segment, in order: what a download must produce
  int64_t TotalSize() const;

  void SetFaults(std::size_t index, SegmentFaults faults);

  int Heads(std::size_t index) const { return server_.Count("HEAD", SegmentPath(index)); }
  int Gets(std::size_t index) const { return server_.Count("GET", SegmentPath(index)); }
  int TotalHeads() const;
  int TotalGets() const;

 private:
  struct State;
  ReplicaServer& server_;
  std::string dir_;
  std::shared_ptr<State> state_;  // shared with the route handlers, which may outlive us
};

}  // namespace brelvantis::testing
