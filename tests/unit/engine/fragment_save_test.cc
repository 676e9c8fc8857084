// SPDX-License-Identifier: MIT
// How Save hands a segment's body to its sink: pieces of at most 32 KiB, every byte once, and
// on a slow link a piece at least every 100 ms while bytes come in, not one per packet.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/fragment.h"
#include "engine/plain_client.h"
#include "support/cdn_replica.h"
#include "support/replica_server.h"

namespace brelvantis::engine {
namespace {

using brelvantis::testing::CdnReplica;
using brelvantis::testing::ReplicaServer;
using brelvantis::testing::SegmentFaults;
using clock_type = std::chrono::steady_clock;

// Keeps every piece with the time it came.
class recordingSink final : public ByteSink {
 public:
  Result<void> Open(const http::Response&) override { return {}; }
  Result<void> Write(std::string_view piece) override {
    pieces.emplace_back(piece);
    times.push_back(clock_type::now());
    return {};
  }
  std::string Joined() const {
    std::string all;
    for (const std::string& piece : pieces) all += piece;
    return all;
  }
  std::vector<std::string> pieces;
  std::vector<clock_type::time_point> times;
};

class SaveTest : public ::testing::Test {
 protected:
  ReplicaServer server;
  http::Client client{PlainClientOptions()};
};

TEST_F(SaveTest, AFastBodyComesInFullPieces) {
  CdnReplica cdn(server, CdnReplica::Segments({1000000}));
  recordingSink sink;
  const auto start = clock_type::now();
  Result<int64_t> saved = fragment{1, cdn.SegmentUrl(0)}.Save(client, sink);
  const auto elapsed = clock_type::now() - start;
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, 1000000);
  EXPECT_TRUE(sink.Joined() == cdn.Segment(0));
  for (const std::string& piece : sink.pieces) EXPECT_LE(piece.size(), kCopyChunk);
  // Full pieces, but for the last one and any the clock sent out early on a slow machine.
  const auto early = static_cast<std::size_t>(elapsed / kReportInterval);
  EXPECT_LE(sink.pieces.size(), 1000000 / kCopyChunk + 1 + early);
}

TEST_F(SaveTest, ASlowBodyIsReportedAboutEveryTenthOfASecond) {
  CdnReplica cdn(server, CdnReplica::Segments({30000}));
  SegmentFaults trickle = brelvantis::testing::BodyFault(SegmentFaults::Body::kTrickle);
  trickle.trickleBytes = 500;
  trickle.trickleInterval = std::chrono::milliseconds(10);  // 60 sends over about 0.6 s
  cdn.SetFaults(0, trickle);
  recordingSink sink;
  const auto start = clock_type::now();
  Result<int64_t> saved = fragment{1, cdn.SegmentUrl(0)}.Save(client, sink);
  const auto elapsed = clock_type::now() - start;
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(sink.Joined() == cdn.Segment(0));
  ASSERT_GE(sink.pieces.size(), 2u) << "the line moves while the body comes in";
  // A piece per interval, however long a busy machine took to send the 60 packets.
  EXPECT_LE(sink.pieces.size(), static_cast<std::size_t>(elapsed / kReportInterval) + 1)
      << "not a report per packet";
  // Every piece but the last waited for the interval, and none waited much longer while
  // bytes were coming in.
  clock_type::time_point previous = start;
  for (std::size_t i = 0; i + 1 < sink.times.size(); ++i) {
    const auto gap = sink.times[i] - previous;
    EXPECT_GE(gap, kReportInterval) << "piece " << i;
    EXPECT_LT(gap, std::chrono::milliseconds(600)) << "piece " << i;
    previous = sink.times[i];
  }
}

}  // namespace
}  // namespace brelvantis::engine
