// SPDX-License-Identifier: MIT
// Opening real-world HLS playlists: a master followed to its best variant, keys fetched once
// and checked, initialisation sections and byte ranges carried to the fragments, and the
// total that counts every byte a download fetches.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/m3u8.h"
#include "engine/plain_client.h"
#include "support/replica_server.h"

namespace brelvantis::engine {
namespace {

using brelvantis::testing::InjectedFault;
using brelvantis::testing::ReplicaServer;
using brelvantis::testing::ResetFault;
using brelvantis::testing::SeenRequest;
using brelvantis::testing::StatusFault;
using ::testing::HasSubstr;
using ::testing::Not;

// The question mark is part of the constant, so it can be appended straight to a path. The word
// "secret" inside it is what the failure cases search for, to show that an error message left the
// query out.
constexpr const char* kToken = "?hdnts=exp=1~hmac=secret";
const std::string kKey = "0123456789abcdef";  // 16 bytes

// A shorter string leaves the tail of the block zero. The copy has no bound of its own, so the
// caller must pass no more bytes than an AesBlock holds; the tests pass exactly 16.
AesBlock block(const std::string& bytes) {
  AesBlock out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

// Answers GET (and HEAD) of each path with its body: playlists, keys, sections.
class Files {
 public:
  // Only a reference is kept, so the server must outlive this object. The tests declare the server
  // first, which makes it the last of the two to be destroyed.
  explicit Files(ReplicaServer& server) : server_(server) {}
  // The handler captures body and status by value because it runs later, when the arguments are
  // gone. Every reply has the same content type, so a playlist and an HTML page differ here only
  // in their bytes and status.
  void Serve(const std::string& path, std::string body, int status = 200) {
    server_.On("GET", path, [body, status](const SeenRequest&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/octet-stream");
    });
  }

 private:
  ReplicaServer& server_;
};

// retries tries again, without waiting.
http::RetryPolicy noWaits(int retries) {
  // The count is of tries after the first one: with 2, a key that keeps answering 503 is asked for
  // 3 times.
  http::RetryPolicy policy{.retries = retries};
  // The replacement returns at once, so retry cases take no real time. Returning true lets the
  // next try go ahead, which the cases expecting more than one GET depend on.
  policy.waits.sleep = [](std::chrono::milliseconds, const std::stop_token&) { return true; };
  return policy;
}

// Gives the text for a failed assertion in either direction: a stream that opened when it should
// have been refused shows its fragment count, and one that was refused shows its error.
std::string show(const Result<std::shared_ptr<M3u8>>& m3u8) {
  return m3u8 ? std::to_string((*m3u8)->frags.size()) + " fragments"
              : "error: " + m3u8.error().message();
}

// The segment names are relative, so the resolved address of a fragment shows which playlist
// address it was resolved against.
const std::string kMediaBody =
    "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nseg0.ts\n#EXTINF:1,\nseg1.ts\n"
    "#EXT-X-ENDLIST\n";

struct MasterCase {
  const char* name;
  std::string master;                         // served at /m/master.m3u8
  std::map<std::string, std::string> served;  // other paths under /m/ and their bodies
  std::string wantPlaylist;  // the variant fetched: path and query, when error is ""
  std::string error;         // a part of New's error
  // GoogleTest finds this overload by argument-dependent lookup, and PrintToStringParamName builds
  // the test's name from what it prints. Each name must therefore be unique within its table and
  // hold only letters, digits and underscores.
  friend void PrintTo(const MasterCase& c, std::ostream* os) { *os << c.name; }
};

class MasterPlaylists : public ::testing::TestWithParam<MasterCase> {};

// An empty error in the case selects the success checks; otherwise the test ends after looking at
// the message. The token is put only on the master's address, so its presence in a later request
// shows that it was passed on to the variant.
TEST_P(MasterPlaylists, AreFollowedOnceToTheBestVariantWithItsOwnAudio) {
  const MasterCase& c = GetParam();
  ReplicaServer server;
  Files files(server);
  files.Serve("/m/master.m3u8", c.master);
  for (const auto& [path, body] : c.served) files.Serve("/m/" + path, body);
  http::Client client{PlainClientOptions()};

  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/m/master.m3u8" + kToken);
  if (!c.error.empty()) {
    ASSERT_FALSE(m3u8) << show(m3u8);
    EXPECT_THAT(m3u8.error().message(), HasSubstr(c.error));
    EXPECT_THAT(m3u8.error().message(), Not(HasSubstr("secret")));
    return;
  }
  ASSERT_TRUE(m3u8) << show(m3u8);
  int variantGets = 0;
  // Every request other than the master's must be the wanted variant, query included. A second
  // variant, an audio playlist or an early segment request would fail the comparison and also push
  // the count past 1.
  for (const SeenRequest& req : server.Requests()) {
    if (req.path == "/m/master.m3u8") continue;
    ++variantGets;
    EXPECT_EQ(req.path + "?" + req.query, c.wantPlaylist);
  }
  EXPECT_EQ(variantGets, 1);
  // Segments are resolved against the variant's address.
  ASSERT_EQ((*m3u8)->frags.size(), 2u);
  // For "/m/high/index.m3u8?hdnts=..." the query is cut first, leaving "/m/high/index.m3u8", and
  // the next line keeps "/m/high/" and adds "seg0.ts". Cutting the query first also keeps a slash
  // inside it from being taken for the last one of the path.
  const std::string variantPath = c.wantPlaylist.substr(0, c.wantPlaylist.find('?'));
  EXPECT_EQ((*m3u8)->frags[0]->url,
            server.Origin() + variantPath.substr(0, variantPath.rfind('/') + 1) + "seg0.ts");
}

std::string master(const std::string& lines) { return "#EXTM3U\n" + lines; }

// In the first case the highest bandwidth, 1600000, stands between 800000 and 1200000, so taking
// the first or the last variant would fail. The I-frame playlist has 9000000 against 800000, and
// the variant with separate audio 1600000 against 800000, so both would win on bandwidth alone. An
// AUDIO group whose MEDIA tag has no URI is carried in the variant itself and does not rule it
// out; with a URI it does, and when no other variant is left the stream is refused.
INSTANTIATE_TEST_SUITE_P(
    M3u8, MasterPlaylists,
    ::testing::Values(
        MasterCase{"highest_bandwidth_gets_the_masters_authorisation",
                   master("#EXT-X-STREAM-INF:BANDWIDTH=800000\nlow/index.m3u8\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=1600000\nhigh/index.m3u8\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=1200000\nmid/index.m3u8\n"),
                   {{"low/index.m3u8", kMediaBody},
                    {"high/index.m3u8", kMediaBody},
                    {"mid/index.m3u8", kMediaBody}},
                   std::string("/m/high/index.m3u8") + kToken,
                   ""},
        MasterCase{"a_variant_with_its_own_query_keeps_it",
                   master("#EXT-X-STREAM-INF:BANDWIDTH=800000\nv.m3u8?sig=own\n"),
                   {{"v.m3u8", kMediaBody}},
                   "/m/v.m3u8?sig=own",
                   ""},
        MasterCase{"the_authorisation_goes_before_a_variants_fragment",
                   master("#EXT-X-STREAM-INF:BANDWIDTH=800000\nv.m3u8#top\n"),
                   {{"v.m3u8", kMediaBody}},
                   std::string("/m/v.m3u8") + kToken,
                   ""},
        MasterCase{"an_i_frame_playlist_is_never_chosen",
                   master("#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=9000000,URI=\"iframes.m3u8\"\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=800000\nv.m3u8\n"),
                   {{"v.m3u8", kMediaBody}, {"iframes.m3u8", kMediaBody}},
                   std::string("/m/v.m3u8") + kToken,
                   ""},
        MasterCase{"audio_inside_the_variant_counts_as_its_own",
                   master("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\"\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=1600000,AUDIO=\"a\"\nv.m3u8\n"),
                   {{"v.m3u8", kMediaBody}},
                   std::string("/m/v.m3u8") + kToken,
                   ""},
        MasterCase{"separate_audio_is_passed_over",
                   master("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"a.m3u8\"\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=1600000,AUDIO=\"a\"\nsilent.m3u8\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=800000\nv.m3u8\n"),
                   {{"v.m3u8", kMediaBody}, {"silent.m3u8", kMediaBody}},
                   std::string("/m/v.m3u8") + kToken,
                   ""},
        MasterCase{"only_separate_audio_is_refused",
                   master("#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"a.m3u8\"\n"
                          "#EXT-X-STREAM-INF:BANDWIDTH=1600000,AUDIO=\"a\"\nv.m3u8\n"),
                   {{"v.m3u8", kMediaBody}},
                   "",
                   "takes its audio from a separate rendition, which is not supported"},
        MasterCase{"a_variant_that_is_not_a_playlist_is_named",
                   master("#EXT-X-STREAM-INF:BANDWIDTH=800000\nv.m3u8\n"),
                   {{"v.m3u8", "<html>denied</html>"}},
                   "",
                   "/m/v.m3u8: Not m3u8 playlist"}),
    ::testing::PrintToStringParamName());

// The variant is itself a master that names w.m3u8. It must be refused with its own message
// instead of being followed to a second level.
TEST(M3u8Master, AVariantThatIsAMasterSaysSo) {
  ReplicaServer server;
  Files files(server);
  files.Serve("/m/master.m3u8", master("#EXT-X-STREAM-INF:BANDWIDTH=800000\nv.m3u8\n"));
  files.Serve("/m/v.m3u8", master("#EXT-X-STREAM-INF:BANDWIDTH=1\nw.m3u8\n"));
  http::Client client{PlainClientOptions()};
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/m/master.m3u8" + kToken);
  ASSERT_FALSE(m3u8) << show(m3u8);
  // The whole message is compared, so the variant's address must appear without the token it was
  // fetched with.
  EXPECT_EQ(m3u8.error().message(),
            "variant stream " + server.Origin() +
                "/m/v.m3u8: a master playlist itself, which is not supported (only one level is "
                "followed)");
  // The count shows that the nested variant was not even requested.
  EXPECT_EQ(server.Count("GET", "/m/w.m3u8"), 0);
}

// The fields with defaults come into play when a row stops early: a row that leaves out the last
// two expects one GET and allows no retries. An expected count of 0 means the tags alone are
// enough to refuse the stream, before the key is asked for. The error must not be empty, since a
// search for an empty string matches every message.
struct KeyCase {
  const char* name;
  std::string tags;  // the key and map tags before the one segment of /k/index.m3u8
  int keyStatus = 200;
  std::string keyBody;  // served at /k/k.key
  std::string error;    // a part of New's error
  int keyGets = 1;      // GETs of /k/k.key
  int retries = 0;      // the policy's count
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

// With 2 retries allowed, a 404 or a key of 15 or 17 bytes still expects 1 GET, while a 503
// expects 1 + 2 = 3. The 5000-byte page passes the 4096-byte limit, so its message says "more than
// 4096" instead of giving an exact size.
class KeyFailures : public ::testing::TestWithParam<KeyCase> {};

// The stream is refused while it is being opened, before anything else is asked for, and
// no message shows a key's query or bytes.
TEST_P(KeyFailures, RefuseTheStreamNamingWhatIsWrong) {
  const KeyCase& c = GetParam();
  ReplicaServer server;
  Files files(server);
  // The tags are joined directly to the EXTINF line, so each row's tags must end with a newline.
  files.Serve("/k/index.m3u8", "#EXTM3U\n" + c.tags + "#EXTINF:1,\nseg0.m4s\n#EXT-X-ENDLIST\n");
  files.Serve("/k/k.key", c.keyBody, c.keyStatus);
  http::Client client{PlainClientOptions()};
  Result<std::shared_ptr<M3u8>> m3u8 =
      New(client, server.Origin() + "/k/index.m3u8", {}, noWaits(c.retries));
  ASSERT_FALSE(m3u8) << show(m3u8);
  EXPECT_THAT(m3u8.error().message(), HasSubstr(c.error));
  EXPECT_THAT(m3u8.error().message(), Not(HasSubstr("secret")));
  // The search is for the first 15 bytes and not the whole key, because the row with a 15-byte key
  // never sends the sixteenth; a search for all 16 could not find a leak there.
  EXPECT_THAT(m3u8.error().message(), Not(HasSubstr(kKey.substr(0, 15))));
  EXPECT_EQ(server.Count("GET", "/k/k.key"), c.keyGets);
  // GET and HEAD are both counted, so neither a download nor a length query for the segment may
  // come before the refusal.
  EXPECT_EQ(server.Count("GET", "/k/seg0.m4s") + server.Count("HEAD", "/k/seg0.m4s"), 0);
}

// The query holds the word that messages must not show. The tag has no IV, which is fine for
// segments but is the reason the row with a map under this key is refused.
const std::string kAesKey = "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key?auth=secret\"\n";

// A whole reply that is wrong is not tried again, however many tries the policy has left; a
// reply with a transient status is, until the last, which is taken as it is.
INSTANTIATE_TEST_SUITE_P(
    M3u8, KeyFailures,
    ::testing::Values(
        // The rest of its message is checked below.
        KeyCase{"not_found", kAesKey, 404, "<html>404</html>", "key http://127.0.0.1", 1, 2},
        KeyCase{"fifteen_bytes", kAesKey, 200, kKey.substr(0, 15),
                "/k/k.key: got 15 bytes, want 16", 1, 2},
        KeyCase{"seventeen_bytes", kAesKey, 200, kKey + "!", "/k/k.key: got 17 bytes, want 16", 1,
                2},
        KeyCase{"a_page_for_a_key", kAesKey, 200, std::string(5000, 'x'),
                "/k/k.key: got more than 4096 bytes, want 16", 1, 2},
        KeyCase{"busy_without_retries", kAesKey, 503, kKey, "/k/k.key: got status code 503", 1, 0},
        KeyCase{"busy_past_the_tries", kAesKey, 503, kKey, "/k/k.key: got status code 503", 3, 2},
        KeyCase{"sample_aes", "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k.key\"\n", 200, kKey,
                "the stream is encrypted with METHOD \"SAMPLE-AES\", which is not supported "
                "(only AES-128 is)",
                0},
        KeyCase{"sample_aes_ctr", "#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"k.key\"\n", 200, kKey,
                "METHOD \"SAMPLE-AES-CTR\", which is not supported", 0},
        KeyCase{"another_key_format",
                "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",KEYFORMAT=\"com.example.drm\"\n", 200,
                kKey,
                "the stream's key has KEYFORMAT \"com.example.drm\", which is not supported "
                "(only \"identity\" is)",
                0},
        KeyCase{"map_under_a_key_without_iv", kAesKey + "#EXT-X-MAP:URI=\"init.mp4\"\n", 200, kKey,
                "the stream's initialisation section is encrypted with a key that has no IV, "
                "which is not supported",
                0}),
    ::testing::PrintToStringParamName());

TEST(M3u8Keys, AKeyThatIsNotFoundSaysSoWithoutItsQuery) {
  ReplicaServer server;
  Files files(server);
  files.Serve("/k/index.m3u8", "#EXTM3U\n" + kAesKey + "#EXTINF:1,\nseg0.ts\n");
  files.Serve("/k/k.key", "", 404);
  http::Client client{PlainClientOptions()};
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/k/index.m3u8");
  ASSERT_FALSE(m3u8) << show(m3u8);
  // The rows of the table above are built without a server, so they can match only the start of
  // the address. Here the origin is known and the whole message can be compared, which shows that
  // nothing follows the path where the query was.
  EXPECT_EQ(m3u8.error().message(), "key " + server.Origin() + "/k/k.key: got status code 404");
}

// For a transient fault the expected number of GETs is the smaller of times and retries, plus one:
// 2 faults with 2 retries give 3, and 1 fault with no retries gives 1.
struct KeyRetryCase {
  const char* name;
  InjectedFault fault;  // met by the first `times` GETs of the key; the rest get it right
  int times;
  int retries;        // the policy's count
  const char* error;  // "" when the stream opens, else a part of New's error
  int keyGets;
  friend void PrintTo(const KeyRetryCase& c, std::ostream* os) { *os << c.name; }
};

class KeyRetries : public ::testing::TestWithParam<KeyRetryCase> {};

// A key GET that fails transiently is made again like a playlist GET, and a try given up
// leaves nothing of its bytes behind.
TEST_P(KeyRetries, TryAgainWhatIsTransient) {
  const KeyRetryCase& c = GetParam();
  ReplicaServer server;
  Files files(server);
  files.Serve("/k/index.m3u8", "#EXTM3U\n" + kAesKey + "#EXTINF:1,\nseg0.ts\n#EXT-X-ENDLIST\n");
  files.Serve("/k/k.key", kKey);
  // The good reply is already in place, so once the faults are used up the next GET receives the
  // 16 correct bytes.
  server.FailNext("GET", "/k/k.key", c.times, c.fault);
  http::Client client{PlainClientOptions()};

  Result<std::shared_ptr<M3u8>> m3u8 =
      New(client, server.Origin() + "/k/index.m3u8", {}, noWaits(c.retries));

  // This looks at the first character because error is a C string; comparing the pointer with a
  // literal would not compare the text.
  if (*c.error == '\0') {
    ASSERT_TRUE(m3u8) << show(m3u8);
    ASSERT_EQ((*m3u8)->resources.keys.size(), 1u);
    EXPECT_EQ((*m3u8)->resources.keys[0].bytes, block(kKey));
  } else {
    ASSERT_FALSE(m3u8) << show(m3u8);
    EXPECT_THAT(m3u8.error().message(), HasSubstr(c.error));
    EXPECT_THAT(m3u8.error().message(), Not(HasSubstr("secret")));
  }
  EXPECT_EQ(server.Count("GET", "/k/k.key"), c.keyGets);
}

// The 403 row allows 3 retries yet expects 1 GET, so it is the status that decides and not the
// tries left. Without retries, a cut connection reports the failed GET itself, whereas a reply
// that arrived whole reports its status code.
INSTANTIATE_TEST_SUITE_P(
    M3u8, KeyRetries,
    ::testing::Values(
        KeyRetryCase{"busy_once_one_retry", StatusFault(503), 1, 1, "", 2},
        KeyRetryCase{"busy_once_without_retries", StatusFault(503), 1, 0,
                     "/k/k.key: got status code 503", 1},
        KeyRetryCase{"too_many_requests_twice_two_retries", StatusFault(429, "1"), 2, 2, "", 3},
        // The cut try's ten bytes would make a reply of 26.
        KeyRetryCase{"cut_once_one_retry", ResetFault(10), 1, 1, "", 2},
        KeyRetryCase{"cut_once_without_retries", ResetFault(10), 1, 0, "GET http://127.0.0.1", 1},
        KeyRetryCase{"refused_once_never_retried", StatusFault(403), 1, 3,
                     "/k/k.key: got status code 403", 1}),
    ::testing::PrintToStringParamName());

// ffmpeg's way of rotating keys, with a second format beside the identity one and a MAP.
TEST(M3u8Keys, EachKeyIsFetchedOnceAndEveryFragmentGetsItsKeyIvAndSection) {
  ReplicaServer server;
  Files files(server);
  const std::string otherKey = "fedcba9876543210";
  // The media sequence starts at 5, so the five fragments are numbered 5 to 9. The second KEY tag,
  // in another KEYFORMAT, neither replaces the identity key before it nor causes a refusal. The
  // key a.key is named twice, first with an IV and later without, and METHOD=NONE ends encryption
  // for the last two fragments and the second section.
  files.Serve("/s/index.m3u8",
              "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:5\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"a.key\",IV=0X000102030405060708090a0b0c0d0e0f\n"
              "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://x\",KEYFORMAT=\"com.example.drm\"\n"
              "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"700@0\"\n"
              "#EXTINF:1,\nseg0.m4s\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"b.key\"\n"
              "#EXTINF:1,\nseg1.m4s\n"
              "#EXT-X-KEY:METHOD=AES-128,URI=\"a.key\"\n"
              "#EXTINF:1,\n#EXT-X-BYTERANGE:300@10\nall.m4s\n"
              "#EXT-X-KEY:METHOD=NONE\n"
              "#EXT-X-MAP:URI=\"init2.mp4\"\n"
              "#EXTINF:1,\nseg3.m4s\n"
              "#EXTINF:1,\nseg4.m4s\n#EXT-X-ENDLIST\n");
  files.Serve("/s/a.key", kKey);
  files.Serve("/s/b.key", otherKey);
  http::Client client{PlainClientOptions()};
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/s/index.m3u8");
  ASSERT_TRUE(m3u8) << show(m3u8);
  const M3u8& stream = **m3u8;
  EXPECT_EQ(server.Count("GET", "/s/a.key"), 1);
  EXPECT_EQ(server.Count("GET", "/s/b.key"), 1);

  // Keys are held in the order the playlist first names them, a.key and then b.key; the key number
  // in a fragment or section is an index into this list.
  ASSERT_EQ(stream.resources.keys.size(), 2u);
  EXPECT_EQ(stream.resources.keys[0].url, server.Origin() + "/s/a.key");
  EXPECT_EQ(stream.resources.keys[0].bytes, block(kKey));
  EXPECT_EQ(stream.resources.keys[0].digest.size(), 64u);
  EXPECT_EQ(stream.resources.keys[1].bytes, block(otherKey));
  EXPECT_NE(stream.resources.keys[0].digest, stream.resources.keys[1].digest);

  ASSERT_EQ(stream.frags.size(), 5u);
  // The length 16 has to be given because the first byte is zero: building the string from the
  // literal alone would stop there and leave it empty.
  const AesBlock tagIv =
      block(std::string("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b"
                        "\x0c\x0d\x0e\x0f",
                        16));
  EXPECT_EQ(stream.frags[0]->key, 0);
  EXPECT_EQ(stream.frags[0]->iv, tagIv);
  EXPECT_EQ(stream.frags[1]->key, 1);
  EXPECT_EQ(stream.frags[1]->iv, IvFromMediaSequence(6));  // no IV: its sequence number
  EXPECT_EQ(stream.frags[2]->key, 0);
  // The second tag for a.key has no IV, so the one from the first tag must not carry over. This is
  // the third fragment, and its IV comes from 5 + 2 = 7.
  EXPECT_EQ(stream.frags[2]->iv, IvFromMediaSequence(7));
  EXPECT_EQ(stream.frags[2]->range, (ByteRange{.length = 300, .offset = 10}));
  // After METHOD=NONE the index is -1, which stands for no key.
  EXPECT_EQ(stream.frags[3]->key, -1);
  EXPECT_EQ(stream.frags[4]->key, -1);

  ASSERT_EQ(stream.resources.maps.size(), 2u);
  EXPECT_EQ(stream.resources.maps[0]->url, server.Origin() + "/s/init.mp4");
  EXPECT_EQ(stream.resources.maps[0]->range, (ByteRange{.length = 700, .offset = 0}));
  EXPECT_EQ(stream.resources.maps[0]->key, 0);  // the key over its tag, with that tag's IV
  EXPECT_EQ(stream.resources.maps[0]->iv, tagIv);
  EXPECT_EQ(stream.resources.maps[1]->url, server.Origin() + "/s/init2.mp4");
  EXPECT_EQ(stream.resources.maps[1]->key, -1);
  EXPECT_EQ(stream.resources.maps[1]->range, std::nullopt);
  const std::vector<int32_t> mapOf{0, 0, 0, 1, 1};
  // MapBefore gives a section only where it changes from the previous fragment. With sections 0,
  // 0, 0, 1, 1 that is at fragments 0 and 3, and -1 elsewhere.
  const std::vector<int32_t> mapBefore{0, -1, -1, 1, -1};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(stream.frags[i]->map, mapOf[i]) << i;
    EXPECT_EQ(stream.MapBefore(i), mapBefore[i]) << i;
  }
  // One past the last fragment is a valid argument and gives -1.
  EXPECT_EQ(stream.MapBefore(5), -1);
}

// A playlist names a section again each time it returns to it; every distinct section (address,
// range, key and IV) is held once, in the order fragments first need it, however often the
// playlist moves between them.
TEST(M3u8Sections, EachDistinctSectionIsKeptOnceWhereverThePlaylistReturnsToIt) {
  ReplicaServer server;
  Files files(server);
  const std::string a = "#EXT-X-MAP:URI=\"a.mp4\"\n";
  const std::string b = "#EXT-X-MAP:URI=\"b.mp4\"\n";
  const std::string aRange = "#EXT-X-MAP:URI=\"a.mp4\",BYTERANGE=\"100@0\"\n";
  const std::string keyed =
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x00000000000000000000000000000001\n";
  const std::string otherIv =
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x00000000000000000000000000000002\n";
  // A key stays in force until the next KEY tag, so without this one the last two segments would
  // have their sections under the key and would not match the unencrypted ones seen earlier.
  const std::string clear = "#EXT-X-KEY:METHOD=NONE\n";
  auto segment = [](int i) { return "#EXTINF:1,\nseg" + std::to_string(i) + ".m4s\n"; };
  // Segments 0 to 3 alternate between a and b, and 4 takes the byte range of a. Segments 5 to 7
  // use a under the key with the first IV, the second and the first again, and 8 and 9 return to
  // plain a and its range.
  files.Serve("/s/index.m3u8", "#EXTM3U\n" + a + segment(0) + b + segment(1) + a + segment(2) + b +
                                   segment(3) + aRange + segment(4) + keyed + a + segment(5) +
                                   otherIv + a + segment(6) + keyed + a + segment(7) + clear + a +
                                   segment(8) + aRange + segment(9) + "#EXT-X-ENDLIST\n");
  files.Serve("/s/k.key", kKey);
  http::Client client{PlainClientOptions()};
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/s/index.m3u8");
  ASSERT_TRUE(m3u8) << show(m3u8);
  const M3u8& stream = **m3u8;
  // a, b, a's first 100 bytes, a under the key with either IV.
  ASSERT_EQ(stream.resources.maps.size(), 5u);
  const std::vector<int32_t> mapOf{0, 1, 0, 1, 2, 3, 4, 3, 0, 2};
  // This equals mapOf because no two neighbouring fragments share a section, so each one needs its
  // section announced again, even one already held.
  const std::vector<int32_t> mapBefore{0, 1, 0, 1, 2, 3, 4, 3, 0, 2};
  for (std::size_t i = 0; i < mapOf.size(); ++i) {
    EXPECT_EQ(stream.frags[i]->map, mapOf[i]) << i;
    EXPECT_EQ(stream.MapBefore(i), mapBefore[i]) << i;
  }
  EXPECT_EQ(stream.resources.maps[2]->range, (ByteRange{.length = 100, .offset = 0}));
  EXPECT_EQ(stream.resources.maps[3]->key, 0);
  EXPECT_EQ(stream.resources.maps[4]->key, 0);
  // Both sections have the same address and the same key, so the IV alone keeps them apart.
  EXPECT_NE(stream.resources.maps[3]->iv, stream.resources.maps[4]->iv);
}

// Byte ranges are known without asking; sections are part of the output, so they count.
TEST(M3u8TotalSize, CountsSectionsAndAsksOnlyForLengthsNotKnown) {
  ReplicaServer server;
  Files files(server);
  // The second BYTERANGE has no offset, so it continues where the first one ended, at 0 + 1000.
  // The file all.mp4 is not served at all: its two fragments and its section must get their sizes
  // from the tags.
  files.Serve("/t/index.m3u8",
              "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n"
              "#EXTINF:1,\n#EXT-X-BYTERANGE:1000@0\nall.mp4\n"
              "#EXTINF:1,\n#EXT-X-BYTERANGE:2000\nall.mp4\n"
              "#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"50@5000\"\n"
              "#EXTINF:1,\nseg.mp4\n#EXT-X-ENDLIST\n");
  files.Serve("/t/init.mp4", std::string(123, 'i'));
  files.Serve("/t/seg.mp4", std::string(400, 's'));
  http::Client client{PlainClientOptions()};
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/t/index.m3u8");
  ASSERT_TRUE(m3u8) << show(m3u8);
  Result<int64_t> total = (*m3u8)->GetTotalSize();
  ASSERT_TRUE(total) << total.error().message();
  // The fragments make 3400 bytes and the sections 173, so the total is 3573. The five sizes all
  // differ, so one that is dropped or swapped shows up here or in the two lists below.
  EXPECT_EQ(*total, 1000 + 2000 + 400 + 123 + 50);
  EXPECT_EQ((*m3u8)->FragSizes(), (std::vector<int64_t>{1000, 2000, 400}));
  EXPECT_EQ((*m3u8)->MapSizes(), (std::vector<int64_t>{123, 50}));
  EXPECT_EQ(server.Count("HEAD", "/t/all.mp4"), 0);
  EXPECT_EQ(server.Count("HEAD", "/t/init.mp4"), 1);
  EXPECT_EQ(server.Count("HEAD", "/t/seg.mp4"), 1);
  EXPECT_EQ((*m3u8)->frags[1]->range, (ByteRange{.length = 2000, .offset = 1000}));
}

// The segment does have a length, so only the section can make the total fail. The playlist still
// opens, because lengths are not asked for until GetTotalSize.
TEST(M3u8TotalSize, ASectionWithoutALengthFailsTheTotal) {
  ReplicaServer server;
  Files files(server);
  files.Serve("/t/index.m3u8", "#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:1,\nseg.mp4\n");
  files.Serve("/t/seg.mp4", "s");
  server.On("HEAD", "/t/init.mp4", [](const SeenRequest&, httplib::Response& res) {
    // A chunked reply is the only one the replica sends without a Content-Length.
    res.set_chunked_content_provider("video/mp4", [](std::size_t, httplib::DataSink& sink) {
      // Ending the body at once is enough, since what matters is the header that is absent and not
      // the content.
      sink.done();
      return true;
    });
  });
  http::Client client{PlainClientOptions()};
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/t/index.m3u8");
  ASSERT_TRUE(m3u8) << show(m3u8);
  Result<int64_t> total = (*m3u8)->GetTotalSize();
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().message(), "parsing \"\": invalid syntax");
  // A failed pass leaves the stream as it was before: no total and no partial list of sizes.
  EXPECT_EQ((*m3u8)->totalSize, 0);
  EXPECT_TRUE((*m3u8)->MapSizes().empty());
}

// Every section is held in memory for the whole download: more than kMaxSectionsBytes of them
// together ends the size pass, which stores nothing. Their byte ranges tell it without a request.
TEST(M3u8TotalSize, SectionsOfMoreThan64MiBTogetherFailTheTotal) {
  ReplicaServer server;
  Files files(server);
  std::string playlist = "#EXTM3U\n";
  // Five ranges of 16000000 bytes make 80000000, over the limit of 64 * 1024 * 1024 = 67108864,
  // while four would make 64000000 and fit. Each range needs its own offset, because identical
  // sections are held once and would count only once.
  for (int i = 0; i < 5; ++i) {
    playlist += "#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"16000000@" + std::to_string(i * 16000000) +
                "\"\n#EXTINF:1,\nseg.mp4\n";
  }
  files.Serve("/t/index.m3u8", playlist);
  files.Serve("/t/seg.mp4", "s");
  http::Client client{PlainClientOptions()};
  Result<std::shared_ptr<M3u8>> m3u8 = New(client, server.Origin() + "/t/index.m3u8");
  ASSERT_TRUE(m3u8) << show(m3u8);
  // The size check below means something only if all five sections were kept apart, so this is
  // asserted first.
  ASSERT_EQ((*m3u8)->resources.maps.size(), 5u);
  Result<int64_t> total = (*m3u8)->GetTotalSize();
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().message(),
            "initialisation sections total 80000000 bytes, more than 67108864");
  EXPECT_EQ((*m3u8)->totalSize, 0);
  EXPECT_TRUE((*m3u8)->FragSizes().empty());
  EXPECT_TRUE((*m3u8)->MapSizes().empty());
  EXPECT_EQ(server.Count("HEAD", "/t/all.mp4"), 0);
}

}  // namespace
}  // namespace brelvantis::engine
