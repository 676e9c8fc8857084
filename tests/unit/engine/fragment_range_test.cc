// SPDX-License-Identifier: MIT
// A segment that is a byte range of a larger file: asked for with a Range request, and taken
// only from a 206 for exactly that range with exactly its bytes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/fragment.h"
#include "engine/plain_client.h"
#include "support/cdn_replica.h"
#include "support/replica_server.h"

namespace brelvantis::engine {
namespace {

using brelvantis::testing::CdnReplica;
using brelvantis::testing::ChunkedReply;
using brelvantis::testing::ReplicaServer;
using brelvantis::testing::SeenRequest;
using ::testing::HasSubstr;

// The file the ranges are cut from, and the range a segment names.
const std::string kFile = CdnReplica::Bytes(1000, 7);
constexpr ByteRange kRange{.length = 50, .offset = 100};

// Refuses an error status as a part's sink does, and keeps what it was given.
class keepingSink final : public ByteSink {
 public:
  Result<void> Open(const http::Response& reply) override {
    opened = reply;
    if (reply.status < 200 || reply.status > 299) {
      return Fail("got status code " + std::to_string(reply.status));
    }
    return {};
  }
  Result<void> Write(std::string_view piece) override {
    bytes.append(piece);
    return {};
  }
  std::optional<http::Response> opened;
  std::string bytes;
};

struct RangeReplyCase {
  const char* name;
  // How the file's server answers the Range request for kRange.
  void (*answer)(httplib::Response& res);
  std::string error;  // a part of Save's error, or "" when the segment must come through
  friend void PrintTo(const RangeReplyCase& c, std::ostream* os) { *os << c.name; }
};

class RangeReplies : public ::testing::TestWithParam<RangeReplyCase> {};

TEST_P(RangeReplies, OnlyThe206OfTheRangeAskedForIsTaken) {
  const RangeReplyCase& c = GetParam();
  ReplicaServer server;
  server.On("GET", "/v/file.ts",
            [&c](const SeenRequest&, httplib::Response& res) { c.answer(res); });
  http::Client client{PlainClientOptions()};
  fragment frag{.seconds = 1, .url = server.Origin() + "/v/file.ts?token=secret", .range = kRange};

  keepingSink sink;
  Result<int64_t> saved = frag.Save(client, sink);
  if (c.error.empty()) {
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(*saved, kRange.length);
    EXPECT_EQ(sink.bytes, kFile.substr(100, 50));
    // The sink takes the range as a whole resource of its length.
    ASSERT_TRUE(sink.opened);
    EXPECT_EQ(sink.opened->status, 200);
    EXPECT_EQ(sink.opened->Header("Content-Length"), "50");
    return;
  }
  ASSERT_FALSE(saved) << "took " << sink.bytes.size() << " bytes";
  EXPECT_THAT(saved.error().message(), HasSubstr(c.error));
  EXPECT_THAT(saved.error().message(), ::testing::Not(HasSubstr("secret")));
}

INSTANTIATE_TEST_SUITE_P(
    Fragment, RangeReplies,
    ::testing::Values(
        RangeReplyCase{"partial_reply",
                       [](httplib::Response& res) {
                         // The replica cuts the range out and answers 206 itself.
                         res.set_content(kFile, "video/mp2t");
                       },
                       ""},
        RangeReplyCase{"partial_reply_of_unknown_size",
                       [](httplib::Response& res) {
                         ChunkedReply(res, 206, "bytes 100-149/*", kFile.substr(100, 50));
                       },
                       ""},
        RangeReplyCase{"whole_file_with_200",
                       [](httplib::Response& res) { ChunkedReply(res, 200, "", kFile); },
                       "/v/file.ts bytes 100-149: got status code 200, not 206"},
        RangeReplyCase{"another_range",
                       [](httplib::Response& res) {
                         ChunkedReply(res, 206, "bytes 0-49/1000", kFile.substr(0, 50));
                       },
                       "got Content-Range \"bytes 0-49/1000\", want \"bytes 100-149/<size>\""},
        RangeReplyCase{
            "no_content_range",
            [](httplib::Response& res) { ChunkedReply(res, 206, "", kFile.substr(100, 50)); },
            "got Content-Range \"\""},
        RangeReplyCase{"content_range_with_a_bad_size",
                       [](httplib::Response& res) {
                         ChunkedReply(res, 206, "bytes 100-149/1k", kFile.substr(100, 50));
                       },
                       "got Content-Range \"bytes 100-149/1k\""},
        RangeReplyCase{"short_body",
                       [](httplib::Response& res) {
                         ChunkedReply(res, 206, "bytes 100-149/1000", kFile.substr(100, 40));
                       },
                       "bytes 100-149: got 40 bytes, want 50"},
        RangeReplyCase{"long_body",
                       [](httplib::Response& res) {
                         ChunkedReply(res, 206, "bytes 100-149/1000", kFile.substr(100, 60));
                       },
                       "bytes 100-149: got 60 or more bytes, want 50"},
        RangeReplyCase{
            "error_status",
            [](httplib::Response& res) { ChunkedReply(res, 404, "", "<html>404</html>"); },
            "got status code 404"}),
    ::testing::PrintToStringParamName());

TEST(FragmentRange, ItsLengthIsKnownWithoutAHeadRequest) {
  ReplicaServer server;
  http::Client client{PlainClientOptions()};
  fragment frag{.seconds = 1, .url = server.Origin() + "/v/file.ts", .range = kRange};
  Result<int64_t> size = frag.GetSize(client);
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(*size, 50);
  EXPECT_EQ(server.Count("HEAD", "/v/file.ts"), 0);
}

}  // namespace
}  // namespace brelvantis::engine
