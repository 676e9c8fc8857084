// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/fragment.h"
#include "engine/m3u8.h"
#include "engine/plain_client.h"
#include "support/replica_server.h"

namespace brelvantis::engine {
namespace {

using testing::ReplicaServer;
using testing::SeenRequest;

// A segment whose HEAD answers with a redirect. The worker's GetSize (one HEAD) and
// GetTotalSize (every HEAD of the stream at once) must measure it alike, or a part that
// GetTotalSize counted could be judged stale by the worker, or the other way round.
struct RedirectCase {
  const char* name;
  int status;
  bool withLocation;
  int64_t wantSize;       // when the measure succeeds
  const char* wantError;  // else: the error after "HEAD <segment address>: "
  friend void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }
};

class SizeRedirectTest : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(SizeRedirectTest, GetSizeAndGetTotalSizeAgree) {
  const RedirectCase& c = GetParam();
  ReplicaServer server;
  server.On("HEAD", "/seg.ts", [&c](const SeenRequest&, httplib::Response& res) {
    res.status = c.status;
    if (c.withLocation) res.set_header("Location", "/moved.ts");
    res.set_header("Content-Length", "7");
  });
  server.On("HEAD", "/moved.ts", [](const SeenRequest&, httplib::Response& res) {
    res.status = 200;
    res.set_header("Content-Length", "1234");
  });
  http::Client client{PlainClientOptions()};
  auto frag = std::make_shared<fragment>(fragment{10.0, server.Origin() + "/seg.ts"});
  M3u8 stream(client, {frag});

  Result<int64_t> one = frag->GetSize(client);
  Result<int64_t> total = stream.GetTotalSize();
  if (c.wantError[0] == '\0') {
    ASSERT_TRUE(one) << one.error().message();
    ASSERT_TRUE(total) << total.error().message();
    EXPECT_EQ(*one, c.wantSize);
    EXPECT_EQ(*total, c.wantSize);
  } else {
    ASSERT_FALSE(one);
    ASSERT_FALSE(total);
    const std::string want = "HEAD " + server.Origin() + "/seg.ts: " + c.wantError;
    EXPECT_EQ(one.error().message(), want);
    EXPECT_EQ(total.error().message(), want);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EngineSize, SizeRedirectTest,
    ::testing::Values(RedirectCase{"moved_301_is_followed", 301, true, 1234, ""},
                      RedirectCase{"temporary_307_is_followed", 307, true, 1234, ""},
                      RedirectCase{"permanent_308_is_the_answer", 308, true, 7, ""},
                      RedirectCase{"redirect_without_location_fails", 302, false, 0,
                                   "redirect without Location"}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::engine
