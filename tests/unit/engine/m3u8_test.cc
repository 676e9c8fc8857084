// SPDX-License-Identifier: MIT
#include "engine/m3u8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "engine/plain_client.h"
#include "support/cdn_replica.h"
#include "support/replica_server.h"

namespace brelvantis::engine {
namespace {

using brelvantis::testing::CdnReplica;
using brelvantis::testing::HeadReplyFault;
using brelvantis::testing::HeadWithoutLengthFault;
using brelvantis::testing::ReplicaServer;
using brelvantis::testing::SeenRequest;
using brelvantis::testing::SegmentFaults;
using ::testing::HasSubstr;
using ::testing::Not;

// A size or the error's text, so a failure shows what came back.
std::string show(const Result<int64_t>& size) {
  return size ? std::to_string(*size) : "error: " + size.error().message();
}

// GoogleTest builds a new fixture for each test, so the request counts and registered replies of
// one test never leak into another. Members are destroyed in reverse order, so the client goes
// away before the server it talks to.
class M3u8Test : public ::testing::Test {
 protected:
  ReplicaServer server;
  http::Client client{PlainClientOptions()};

  // Serves body at path as a playlist, chunked, and drops the connection after it instead
  // of ending the reply properly when dropAfter is set.
  void servePlaylist(const std::string& path, std::string body, bool dropAfter) {
    // Both values are captured by copy, here and again in the provider, because the handler runs
    // after servePlaylist has returned and the provider runs after the handler has returned.
    server.On("GET", path, [body, dropAfter](const SeenRequest&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/vnd.apple.mpegurl",
          [body, dropAfter](std::size_t offset, httplib::DataSink& sink) {
            // The offset counts the bytes already sent. The first call, at 0, writes the whole
            // body, and the next one finds an offset above 0 and ends the reply. The body must
            // therefore not be empty, or the offset would stay at 0.
            if (offset > 0) {
              // Returning false closes the connection without the final chunk, which is how the
              // client can tell a broken transfer from a complete one; sink.done() sends that
              // chunk.
              if (dropAfter) return false;
              sink.done();
              return true;
            }
            return sink.write(body.data(), body.size());
          });
    });
  }
};

TEST_F(M3u8Test, NewResolvesSegmentsAgainstThePlaylistAddress) {
  CdnReplica cdn(server, CdnReplica::Segments({10, 20, 30}), "/038C48/SV/480/abc/");
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, cdn.PlaylistUrl() + "?hdnts=secret/x");
  ASSERT_TRUE(m3u8) << m3u8.error().message();
  ASSERT_EQ((*m3u8)->frags.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The "/" inside the query is no part of the base: the segments are beside the playlist.
    EXPECT_EQ((*m3u8)->frags[i]->url, cdn.SegmentUrl(i));
    EXPECT_EQ((*m3u8)->frags[i]->seconds, 10.0);
  }
  // Opening a playlist measures nothing, so the total stays 0 until GetTotalSize asks for the
  // lengths: 10 + 20 + 30 = 60.
  EXPECT_EQ((*m3u8)->totalSize, 0);
  EXPECT_EQ(show((*m3u8)->GetTotalSize()), "60");
}

// A playlist that moved names its segments relative to where it is now, not to where it was
// asked for.
TEST_F(M3u8Test, NewResolvesAgainstTheAddressTheRedirectsEndedAt) {
  CdnReplica cdn(server, CdnReplica::Segments({10, 20, 30}), "/edge/moved/");
  // Three ways to write an address, all ending in /edge/moved/: a bare name, a path through the
  // parent directory, and a path from the root of the host. Only the first two depend on the base.
  cdn.SetPlaylist(
      "#EXTM3U\n#EXTINF:1,\nseg0.ts\n#EXTINF:1,\n../moved/seg1.ts\n#EXTINF:1,\n"
      "/edge/moved/seg2.ts\n#EXT-X-ENDLIST\n");
  server.On("GET", "/origin/a/index.m3u8", [](const SeenRequest&, httplib::Response& res) {
    res.status = 302;
    // The redirect target is itself relative: from /origin/a/ two steps up reach the root, which
    // gives /edge/moved/index.m3u8.
    res.set_header("Location", "../../edge/moved/index.m3u8");
  });
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/origin/a/index.m3u8?t=1");
  ASSERT_TRUE(m3u8) << m3u8.error().message();
  ASSERT_EQ((*m3u8)->frags.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ((*m3u8)->frags[i]->url, cdn.SegmentUrl(i));
  // The stream keeps the address it was asked for: its query is the authorisation text.
  EXPECT_EQ((*m3u8)->resources.playlistUrl, server.Origin() + "/origin/a/index.m3u8?t=1");
  EXPECT_EQ(show((*m3u8)->GetTotalSize()), "60");
  // The bare name seg0.ts would have led here had the address first asked for been the base.
  EXPECT_EQ(server.Count("HEAD", "/origin/a/seg0.ts"), 0);
}

TEST_F(M3u8Test, NewTakesAnErrorPageAsTheBodyAndRejectsIt) {
  // Nothing is registered for this path. The expected error is about the content of the reply and
  // not about its status.
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/missing.m3u8");
  ASSERT_FALSE(m3u8);
  EXPECT_EQ(m3u8.error().message(), "Not m3u8 playlist");
}

TEST_F(M3u8Test, NewReportsAParseError) {
  servePlaylist("/bad.m3u8", "#EXTM3U\n#EXTINF:abc,\nseg.ts\n", false);
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/bad.m3u8");
  ASSERT_FALSE(m3u8);
  // The position is the second line, after the 8 characters of "#EXTINF:" that stand before the
  // bad text.
  EXPECT_EQ(m3u8.error().message(), "Invalid fragment duration on line 2:8");
}

// A playlist whose transfer breaks is incomplete: taking the fragments read so far would
// give a shorter video and report success.
TEST_F(M3u8Test, NewFailsWhenThePlaylistTransferBreaks) {
  // One whole segment, a.ts, arrives before the break, so a reader that ignored the failure would
  // have a plausible playlist of one fragment to return.
  servePlaylist("/cut.m3u8", "#EXTM3U\n#EXTINF:1,\na.ts\n#EXTINF:1,\n", true);
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/cut.m3u8?t=secret");
  ASSERT_FALSE(m3u8);
  EXPECT_THAT(m3u8.error().message(), HasSubstr("/cut.m3u8"));
  EXPECT_THAT(m3u8.error().message(), Not(HasSubstr("secret")));
}

// After the end-list tag nothing more is read, so a connection that breaks later is no error.
TEST_F(M3u8Test, NewStopsReadingAtTheEndListTag) {
  // The connection is dropped just as in the broken transfer above; the end-list tag is what turns
  // the outcome into success.
  servePlaylist("/done.m3u8", "#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n", true);
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/done.m3u8");
  ASSERT_TRUE(m3u8) << m3u8.error().message();
  ASSERT_EQ((*m3u8)->frags.size(), 1u);
  EXPECT_EQ((*m3u8)->frags[0]->url, server.Origin() + "/a.ts");
}

TEST_F(M3u8Test, NewPassesARequestFailureOnWithoutTheQuery) {
  int port = 0;
  {
    ReplicaServer gone;
    // The port is taken from a server that is destroyed at the end of this block, so the request
    // below finds nobody listening there.
    port = gone.Port();
  }
  Result<std::shared_ptr<M3u8>> m3u8 =
      New(client, "http://127.0.0.1:" + std::to_string(port) + "/p/index.m3u8?token=secret");
  ASSERT_FALSE(m3u8);
  EXPECT_THAT(m3u8.error().message(), HasSubstr("/p/index.m3u8"));
  EXPECT_THAT(m3u8.error().message(), Not(HasSubstr("secret")));
}

// The name becomes part of the test's name through PrintTo and PrintToStringParamName, so it must
// be unique within the suite and hold only letters, digits and underscores. When error is set,
// want is not looked at.
struct LengthCase {
  const char* name;
  const char* value;
  int64_t want;
  const char* error;  // nullptr for success
  friend void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }
};

class ContentLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ContentLength, ParsesBase10Signed64) {
  const LengthCase& c = GetParam();
  Result<int64_t> got = ParseContentLength(c.value);
  if (c.error) {
    // The message after << is evaluated only when the assertion fails, that is when got does hold
    // a value, so reading it there is valid.
    ASSERT_FALSE(got) << "got " << *got;
    EXPECT_EQ(got.error().message(), c.error);
  } else {
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// The two long numbers sit on either side of the limit: 2^63 - 1 is the largest value that fits
// and 2^63 is the first that does not. A single sign is accepted, so the parser itself lets
// negative lengths through.
INSTANTIATE_TEST_SUITE_P(
    Values, ContentLength,
    ::testing::Values(LengthCase{"plain", "1234", 1234, nullptr},
                      LengthCase{"zero", "0", 0, nullptr},
                      LengthCase{"plus_sign", "+5", 5, nullptr},
                      LengthCase{"minus_sign", "-5", -5, nullptr},
                      LengthCase{"largest", "9223372036854775807", INT64_MAX, nullptr},
                      LengthCase{"too_large", "9223372036854775808", 0,
                                 "parsing \"9223372036854775808\": value out of range"},
                      LengthCase{"absent_is_empty", "", 0, "parsing \"\": invalid syntax"},
                      LengthCase{"word", "abc", 0, "parsing \"abc\": invalid syntax"},
                      LengthCase{"trailing_text", "12a", 0, "parsing \"12a\": invalid syntax"},
                      LengthCase{"two_signs", "+-1", 0, "parsing \"+-1\": invalid syntax"},
                      LengthCase{"inner_blank", "1 2", 0, "parsing \"1 2\": invalid syntax"}),
    ::testing::PrintToStringParamName());

TEST_F(M3u8Test, GetSizeTakesContentLengthWhateverTheStatus) {
  CdnReplica cdn(server, CdnReplica::Segments({100, 200}));
  // The segment really has 200 bytes while its 404 reply announces 4321, so the result shows that
  // the header was used.
  cdn.SetFaults(1, HeadReplyFault(404, 4321));
  fragment ok{1, cdn.SegmentUrl(0)};
  fragment notFound{1, cdn.SegmentUrl(1)};
  EXPECT_EQ(show(ok.GetSize(client)), "100");
  EXPECT_EQ(show(notFound.GetSize(client)), "4321");
  EXPECT_EQ(cdn.Heads(0), 1);
  EXPECT_EQ(cdn.Gets(0), 0);
}

TEST_F(M3u8Test, GetSizeFailsWithoutContentLength) {
  CdnReplica cdn(server, CdnReplica::Segments({100}));
  cdn.SetFaults(0, HeadWithoutLengthFault());
  Result<int64_t> size = fragment{1, cdn.SegmentUrl(0)}.GetSize(client);
  ASSERT_FALSE(size);
  // A missing header reaches the parser as empty text, hence the same message as in the
  // absent_is_empty case.
  EXPECT_EQ(size.error().message(), "parsing \"\": invalid syntax");
}

std::shared_ptr<M3u8> openPlaylist(http::Client& client, const CdnReplica& cdn) {
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, cdn.PlaylistUrl());
  // ASSERT macros work only in functions returning void, so a failure is thrown instead;
  // GoogleTest reports the exception as a failure of the calling test.
  if (!m3u8) throw std::runtime_error(m3u8.error().message());
  return *m3u8;
}

TEST_F(M3u8Test, GetTotalSizeSumsEveryFragmentOnceAndKeepsIt) {
  std::vector<std::size_t> sizes;
  // 37 and 500 share no factor, so the 300 sizes (1, 38, 75 and so on) all differ and lie between
  // 1 and 500. Counting one fragment twice in place of another changes the sum.
  for (std::size_t i = 0; i < 300; ++i) sizes.push_back(1 + (i * 37) % 500);
  CdnReplica cdn(server, CdnReplica::Segments(sizes));
  std::shared_ptr<M3u8> m3u8 = openPlaylist(client, cdn);

  Result<int64_t> total = m3u8->GetTotalSize();
  ASSERT_TRUE(total) << total.error().message();
  EXPECT_EQ(*total, cdn.TotalSize());
  EXPECT_EQ(m3u8->totalSize, cdn.TotalSize());
  EXPECT_EQ(cdn.TotalHeads(), 300);
  EXPECT_EQ(cdn.TotalGets(), 0);

  EXPECT_EQ(show(m3u8->GetTotalSize()), std::to_string(cdn.TotalSize()));
  EXPECT_EQ(cdn.TotalHeads(), 300) << "a measured total is not measured again";
}

TEST_F(M3u8Test, GetTotalSizeOfNoFragmentsIsZeroWithoutRequests) {
  M3u8 empty(client, {});
  EXPECT_EQ(show(empty.GetTotalSize()), "0");
  // Zero is also the value of a total not yet measured, so the second call checks that an empty
  // list still costs no request.
  EXPECT_EQ(show(empty.GetTotalSize()), "0");
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(M3u8Test, GetTotalSizeCountsTheLengthOfAnErrorReply) {
  CdnReplica cdn(server, CdnReplica::Segments({100, 200, 300}));
  cdn.SetFaults(1, HeadReplyFault(500, 7));
  std::shared_ptr<M3u8> m3u8 = openPlaylist(client, cdn);
  // 100 + 7 + 300: the length announced by the failed reply replaces the segment's own 200.
  EXPECT_EQ(show(m3u8->GetTotalSize()), "407");
}

// Lengths come from the server: a sum beyond 64 bits is not a size.
struct BadLengthCase {
  const char* name;
  std::vector<int64_t> lengths;
  const char* error;
  friend void PrintTo(const BadLengthCase& c, std::ostream* os) { *os << c.name; }
};

// M3u8Test already derives from ::testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class GetTotalSizeBadLength : public M3u8Test,
                              public ::testing::WithParamInterface<BadLengthCase> {};

TEST_P(GetTotalSizeBadLength, FailsAndStoresNothing) {
  const BadLengthCase& c = GetParam();
  // The segments hold one byte each, as lengths near 2^63 could not be served for real; only the
  // HEAD replies announce the lengths of the case.
  CdnReplica cdn(server, CdnReplica::Segments(std::vector<std::size_t>(c.lengths.size(), 1)));
  for (std::size_t i = 0; i < c.lengths.size(); ++i) {
    cdn.SetFaults(i, HeadReplyFault(200, c.lengths[i]));
  }
  std::shared_ptr<M3u8> m3u8 = openPlaylist(client, cdn);
  Result<int64_t> total = m3u8->GetTotalSize();
  ASSERT_FALSE(total) << *total;
  EXPECT_EQ(total.error().message(), c.error);
  EXPECT_EQ(m3u8->totalSize, 0);
  EXPECT_TRUE(m3u8->FragSizes().empty());
}

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// The first case passes the limit by exactly one. In the second the sum is 2^64 - 2, which would
// wrap round to -2 in signed 64-bit arithmetic.
INSTANTIATE_TEST_SUITE_P(
    Lengths, GetTotalSizeBadLength,
    ::testing::Values(
        BadLengthCase{"past_64_bits",
                      {kLargest, 1},
                      "total size: the segments' lengths add up to more than 64 bits hold"},
        BadLengthCase{"two_largest",
                      {kLargest, kLargest},
                      "total size: the segments' lengths add up to more than 64 bits hold"}),
    ::testing::PrintToStringParamName());

TEST_F(M3u8Test, GetTotalSizeKeepsEachFragmentsLength) {
  // The empty segment in the middle must keep its place, since the lengths are matched to
  // fragments by position.
  CdnReplica cdn(server, CdnReplica::Segments({100, 0, 300}));
  std::shared_ptr<M3u8> m3u8 = openPlaylist(client, cdn);
  ASSERT_EQ(show(m3u8->GetTotalSize()), "400");
  EXPECT_EQ(m3u8->FragSizes(), (std::vector<int64_t>{100, 0, 300}));
}

TEST_F(M3u8Test, GetTotalSizeFailsOnAMissingLengthAndStoresNothing) {
  std::vector<std::size_t> sizes(50, 10);
  CdnReplica cdn(server, CdnReplica::Segments(sizes));
  cdn.SetFaults(17, HeadWithoutLengthFault());
  std::shared_ptr<M3u8> m3u8 = openPlaylist(client, cdn);
  Result<int64_t> total = m3u8->GetTotalSize();
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().message(), "parsing \"\": invalid syntax");
  EXPECT_EQ(m3u8->totalSize, 0);

  // With the fault cleared, all 50 segments of 10 bytes answer, which gives 500. The retry depends
  // on the failed call having left no total behind.
  cdn.SetFaults(17, SegmentFaults{});
  EXPECT_EQ(show(m3u8->GetTotalSize()), "500") << "a failed measurement is retried";
}

TEST_F(M3u8Test, GetTotalSizeFailsWhenAHeadRequestFails) {
  int port = 0;
  {
    ReplicaServer gone;
    port = gone.Port();
  }
  // The object is built straight from a fragment, with no playlist to fetch, so the only request
  // that can fail is the HEAD.
  M3u8 m3u8(client, {std::make_shared<fragment>(fragment{
                        1, "http://127.0.0.1:" + std::to_string(port) + "/s.ts?t=secret"})});
  Result<int64_t> total = m3u8.GetTotalSize();
  ASSERT_FALSE(total);
  EXPECT_THAT(total.error().message(), HasSubstr("/s.ts"));
  EXPECT_THAT(total.error().message(), Not(HasSubstr("secret")));
}

// A server that takes the request and then says nothing fails it once the stall limit has
// passed, and not before: the program's limits are minutes, a test's are seconds.
TEST(PlainClient, AStalledTransferFailsAtTheStallLimitNotBefore) {
  constexpr auto kLimit = std::chrono::seconds(2);
  ReplicaServer server;
  // The hold must be in place before New sends its request, or the path would be answered
  // normally.
  server.Hold("GET", "/silent.m3u8");
  http::Client client{PlainClientOptions({.connectTimeoutSeconds = kLimit.count(),
                                          .lowSpeedBytesPerSecond = 1,
                                          .lowSpeedSeconds = kLimit.count()})};
  // Were the limit not applied, this ends the wait (as a cancellation) instead of the suite
  // hanging; a loaded machine may be a few seconds late.
  std::stop_source giveUp;
  // The thread refers to giveUp, which is declared first and so outlives it: the jthread's
  // destructor asks for a stop and joins.
  std::jthread watchdog([&giveUp, kLimit](std::stop_token finished) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate never holds, so a spurious wake-up does not end the wait. It ends after 2 + 5
    // = 7 seconds, or as soon as a stop is requested through finished.
    wake.wait_for(lock, finished, kLimit + std::chrono::seconds(5), [] { return false; });
    giveUp.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  Result<std::shared_ptr<M3u8>> m3u8 =
      New(client, server.Origin() + "/silent.m3u8", giveUp.get_token());
  const auto took = std::chrono::steady_clock::now() - start;
  // This wakes the watchdog early, so joining it does not hold the test up for the rest of the 7
  // seconds. It comes after New has returned, when the stop that the watchdog then requests can no
  // longer affect the result.
  watchdog.request_stop();
  ASSERT_FALSE(m3u8);
  // The text tells the stall limit apart from a cancellation by the watchdog, which would also
  // make New fail.
  EXPECT_THAT(m3u8.error().message(), HasSubstr("too slow"));
  EXPECT_GE(took, kLimit);
}

}  // namespace
}  // namespace brelvantis::engine
