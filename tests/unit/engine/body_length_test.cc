// SPDX-License-Identifier: MIT
#include "engine/body_length.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brelvantis::engine {
namespace {

// Checks how a body's length is judged from piece sizes alone, without real bytes. Each table row
// builds a BodyLength, opens it with a made-up reply, hands it the sizes of the pieces and
// compares the outcome down to the exact message. The separate test at the end takes one object
// through a refused try, an accepted one and a restart, where state left over from an earlier try
// would show.
struct LengthCase {
  const char* name;
  int64_t length;  // as given; BodyLength::kUnknown: none
  int64_t most;
  long status;
  std::optional<std::string> contentLength;
  std::vector<std::size_t> pieces;
  std::string error;  // "": the body is whole
  friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
};

class BodyLengthCases : public ::testing::TestWithParam<LengthCase> {};

// A body as Save hands it over: Open, its pieces, then the check that it is whole.
TEST_P(BodyLengthCases, RefusesTheReplyOrThePieceOrTheBody) {
  const LengthCase& c = GetParam();
  BodyLength length("fragment 2", c.length, c.most);
  http::Response reply;
  reply.status = c.status;
  if (c.contentLength) reply.headers = {{"Content-Length", *c.contentLength}};

  Result<void> whole = length.Open(reply);
  // The first refusal ends the loop and skips the check below, so the message compared is that of
  // the earliest failing step. In the row "long" the second piece brings 3000 + 3000 = 6000 past
  // 5000.
  for (std::size_t i = 0; whole && i < c.pieces.size(); ++i) whole = length.Take(c.pieces[i]);
  // A shortfall can show only here, since Take cannot know that no piece follows: 2500 of 5000 is
  // fine until the body ends.
  if (whole) whole = length.CheckComplete();

  if (c.error.empty()) {
    EXPECT_TRUE(whole) << whole.error().message();
  } else {
    // ASSERT ends the test here, so error() is not read from a result that succeeded.
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message(), c.error);
  }
}

constexpr int64_t kNone = BodyLength::kUnknown;

// A given length wins over the reply's (5000 against 9), and an unreadable Content-Length counts
// as none. With a length of 50 and a limit of 100, 60 bytes are reported against 50. The rows with
// status 503 and 206 have no pieces, as Open must refuse them.
INSTANTIATE_TEST_SUITE_P(
    Engine, BodyLengthCases,
    ::testing::Values(
        LengthCase{"the_given_length_over_the_reply", 5000, kNone, 200, "9", {3000, 2000}, ""},
        LengthCase{"short",
                   5000,
                   kNone,
                   200,
                   std::nullopt,
                   {2500},
                   "fragment 2: got 2500 bytes, want 5000"},
        LengthCase{"long",
                   5000,
                   kNone,
                   200,
                   std::nullopt,
                   {3000, 3000},
                   "fragment 2: got 6000 or more bytes, want 5000"},
        LengthCase{"content_length_when_none_given",
                   kNone,
                   kNone,
                   200,
                   "4000",
                   {4000, 1},
                   "fragment 2: got 4001 or more bytes, want 4000"},
        LengthCase{"content_length_unusable", kNone, kNone, 200, "lots", {7}, ""},
        LengthCase{"any_length_when_none_known", kNone, kNone, 200, std::nullopt, {1 << 20}, ""},
        LengthCase{"no_more_than_the_limit",
                   kNone,
                   100,
                   200,
                   std::nullopt,
                   {60, 60},
                   "fragment 2: got 120 or more bytes, want at most 100"},
        LengthCase{"the_length_within_the_limit",
                   50,
                   100,
                   200,
                   std::nullopt,
                   {60},
                   "fragment 2: got 60 or more bytes, want 50"},
        LengthCase{"error_status", 5000, kNone, 503, "5000", {}, "fragment 2: got status code 503"},
        LengthCase{"unasked_partial_reply",
                   5000,
                   kNone,
                   206,
                   "5000",
                   {},
                   "fragment 2: got status code 206 (a partial reply)"}),
    ::testing::PrintToStringParamName());

// A retry starts from the length given, while the reply that refused the try still judges it.
TEST(BodyLength, RestartKeepsTheRefusedReplyAndForgetsTheLearnedLength) {
  BodyLength length("fragment 0", BodyLength::kUnknown);
  http::Response busy;
  busy.status = 503;
  ASSERT_FALSE(length.Open(busy));
  length.Restart();
  ASSERT_NE(length.Refused(), nullptr);
  EXPECT_EQ(length.Refused()->status, 503);

  http::Response ok;
  ok.status = 200;
  ok.headers = {{"Content-Length", "10"}};
  ASSERT_TRUE(length.Open(ok));
  // An accepted reply clears the refusal, so the earlier 503 cannot be taken for the verdict on
  // this try.
  EXPECT_EQ(length.Refused(), nullptr);
  ASSERT_TRUE(length.Take(10));
  length.Restart();
  // Open had learned 10 from Content-Length; if that survived, the next try would be held to a
  // length that only this reply announced.
  EXPECT_EQ(length.Want(), BodyLength::kUnknown);
  EXPECT_EQ(length.Got(), 0);
}

}  // namespace
}  // namespace brelvantis::engine
