// SPDX-License-Identifier: MIT
#include "http/client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/replica_server.h"

namespace brelvantis::http {
namespace {

using brelvantis::testing::ReplicaServer;
using brelvantis::testing::SeenRequest;
using ::testing::HasSubstr;
using ::testing::Not;

// Exercises the HTTP client against a replica server that runs inside the test process. Tests
// register handlers on the server, send requests through one of two fixture clients, and check the
// reply, the error text or the list of requests the server saw. The redirect suites send GET,
// POST, single HEAD and batched HEAD chains through one helper, so that a single test body covers
// every path. Handlers must be registered before the request that needs them, and whatever a body
// callback writes into must outlive the transfer. Cookies, ranges, cut-short bodies and descriptor
// exhaustion have tests of their own.
void redirectTo(httplib::Response& res, int status, const std::string& location) {
  res.status = status;
  res.set_header("Location", location);
  res.set_content("moved", "text/plain");
}

void answer(httplib::Response& res, const std::string& body) {
  res.status = 200;
  res.set_content(body, "text/plain");
}

// Collects the body of the final reply.
struct Collected {
  // Grows with each chunk and is never cleared, so a second transfer into the same object would
  // append to the first one's bytes. The tests take a new object for each request.
  std::string body;
  // The callback keeps a pointer to this object, which therefore has to stay alive and in place
  // until the transfer ends. Returning true asks for the next chunk; no head callback is set.
  BodyHandler handler() {
    return BodyHandler{nullptr, [this](std::string_view chunk) -> Result<bool> {
                         body.append(chunk);
                         return true;
                       }};
  }
};

// GoogleTest builds a new fixture for each test, so handlers, the request log and cookies do not
// carry over. Members are destroyed in reverse order: the clients go before the server they talked
// to, and new members should keep that order.
class HttpClientTest : public ::testing::Test {
 protected:
  ReplicaServer server;
  Client cookieClient{ClientOptions{.keepCookies = true}};
  // Built with default options; the cookie test uses it as the control that must send no cookies.
  Client plainClient;
  std::string url(const std::string& path) { return server.Origin() + path; }
};

// The request paths a chain can take. HEAD chains come through Head (one size) and through
// HeadEach (every size of a stream): both must give the same outcome.
enum class Via { kGet, kPost, kHead, kHeadEach };

// Both HEAD paths give the same method, so one handler registration serves either of them.
const char* methodOf(Via via) {
  switch (via) {
    case Via::kGet:
      return "GET";
    case Via::kPost:
      return "POST";
    case Via::kHead:
    case Via::kHeadEach:
      return "HEAD";
  }
  // Reached only with a value outside the enumerators; it gives the function a result on every way
  // through.
  return "GET";
}

// One chain for url by the given path; body collects a GET's or POST's final body.
Result<Response> request(Client& client, Via via, const std::string& url,
                         Collected* body = nullptr) {
  // Without a collector an empty handler goes along and the final body is not gathered. The two
  // HEAD paths do not use the handler at all.
  BodyHandler handler = body ? body->handler() : BodyHandler{};
  switch (via) {
    case Via::kGet:
      return client.Get(url, handler);
    case Via::kPost:
      // The one field gives the POST a body, a=b, so that a test can tell whether a follow-up
      // request dropped it.
      return client.PostForm(url, {{"a", "b"}}, handler);
    case Via::kHead:
      return client.Head(url);
    case Via::kHeadEach: {
      // HeadEach reports only success or an error and hands replies to a callback, so the reply is
      // copied out here to outlive that callback.
      std::optional<Response> reply;
      Result<void> all = client.HeadEach({url}, 4, [&](std::size_t, const Response& r) {
        reply = r;
        return Result<void>{};
      });
      // The batch's error is passed on as it is under the other result type, so the callers can
      // check the same message for both HEAD paths.
      if (!all) return std::unexpected(all.error());
      // Relies on a successful batch having called back for its one address: dereferencing an
      // empty optional is undefined behaviour.
      return *reply;
    }
  }
  return Fail("no such path");
}

// The field followed says whether the client must go on to the Location or hand back the redirect
// itself. PrintTo writes the name, and PrintToStringParamName makes the test's name from that
// text, so names must be unique and use only letters, digits and underscores.
struct RedirectCase {
  const char* name;
  Via via;
  int status;
  bool followed;
  friend void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }
};

// Takes the parameter through WithParamInterface, because TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class RedirectRules : public HttpClientTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectRules, FollowsOnlyTheStatusesOfTheChainsMethod) {
  const RedirectCase& c = GetParam();
  server.On(methodOf(c.via), "/start",
            [&](const SeenRequest&, httplib::Response& res) { redirectTo(res, c.status, "/end"); });
  // Registered for GET alone, although the HEAD cases expect a 200 from here too: they count on
  // the replica answering a HEAD from its GET handler.
  server.On("GET", "/end", [](const SeenRequest&, httplib::Response& res) { answer(res, "end"); });

  Collected got;
  Result<Response> reply = request(cookieClient, c.via, url("/start"), &got);
  // A redirect that is not followed is still a successful reply, not an error, so this holds for
  // both kinds of case.
  ASSERT_TRUE(reply) << reply.error().message();
  if (c.followed) {
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->url, url("/end"));
    std::vector<SeenRequest> seen = server.Requests();
    // Must stop the test on a mismatch, since seen[1] is read below.
    ASSERT_EQ(seen.size(), 2u);
    // Follow-ups are bodiless GETs, after a POST too; a HEAD chain stays HEAD.
    const bool head = c.via == Via::kHead || c.via == Via::kHeadEach;
    EXPECT_EQ(seen[1].method, head ? "HEAD" : "GET");
    // The POST cases sent a=b to /start, so an empty body here shows that the fields were not sent
    // on.
    EXPECT_EQ(seen[1].body, "");
    if (!head) {
      EXPECT_EQ(got.body, "end");
    }
  } else {
    EXPECT_EQ(reply->status, c.status);
    // The Location comes back as the server wrote it, still relative, and is found under a
    // lower-case name.
    EXPECT_EQ(reply->Header("location"), "/end");
    // A single request proves that /end was never asked for.
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

// GET and HEAD chains follow 301, 302, 303 and 307 but hand back 308; a POST chain follows 302 and
// 303 and hands back 301 and 307. So get_301 ends with status 200 after two requests, while
// post_301_returned ends with status 301 after one.
INSTANTIATE_TEST_SUITE_P(
    Http, RedirectRules,
    ::testing::Values(RedirectCase{"get_301", Via::kGet, 301, true},
                      RedirectCase{"get_302", Via::kGet, 302, true},
                      RedirectCase{"get_303", Via::kGet, 303, true},
                      RedirectCase{"get_307", Via::kGet, 307, true},
                      RedirectCase{"get_308_not_followed", Via::kGet, 308, false},
                      RedirectCase{"post_301_returned", Via::kPost, 301, false},
                      RedirectCase{"post_302", Via::kPost, 302, true},
                      RedirectCase{"post_303", Via::kPost, 303, true},
                      RedirectCase{"post_307_returned", Via::kPost, 307, false},
                      RedirectCase{"head_301", Via::kHead, 301, true},
                      RedirectCase{"head_307", Via::kHead, 307, true},
                      RedirectCase{"head_308_not_followed", Via::kHead, 308, false},
                      RedirectCase{"head_each_301", Via::kHeadEach, 301, true},
                      RedirectCase{"head_each_302", Via::kHeadEach, 302, true},
                      RedirectCase{"head_each_303", Via::kHeadEach, 303, true},
                      RedirectCase{"head_each_307", Via::kHeadEach, 307, true},
                      RedirectCase{"head_each_308_not_followed", Via::kHeadEach, 308, false}),
    ::testing::PrintToStringParamName());

// Whatever path a chain takes, a redirect without Location, and the tenth redirect, end it
// with the same error.
class RedirectErrors : public HttpClientTest, public ::testing::WithParamInterface<Via> {};

// Compares whole messages, so a change to the wording, the method or the address shown in either
// error has to be made here too.
TEST_P(RedirectErrors, SameErrorsOnEveryPath) {
  const Via via = GetParam();
  const std::string method = methodOf(via);
  server.On(method, "/nowhere",
            [](const SeenRequest&, httplib::Response& res) { res.status = 302; });
  // The query is there to be left out: the expected message names the address without it.
  Result<Response> nowhere = request(plainClient, via, url("/nowhere?token=secret"));
  ASSERT_FALSE(nowhere) << "status " << nowhere->status;
  EXPECT_EQ(nowhere.error().message(),
            method + " " + url("/nowhere") + ": redirect without Location");

  // /hop/N redirects to /hop/N+1 (a GET after a POST); /hop/10 would answer.
  auto hop = [](const SeenRequest& req, httplib::Response& res) {
    // Drops the five characters of "/hop/", so "/hop/9" gives 9. std::stoi throws on text without
    // digits, so paths under this prefix must end in a number.
    int n = std::stoi(req.path.substr(5));
    if (n >= 10) return answer(res, "arrived");
    redirectTo(res, 302, "/hop/" + std::to_string(n + 1));
  };
  // The first request comes with the chain's own method, but after a POST the follow-ups are GETs,
  // so the handler is needed under both. For a GET chain the two lines name the same method.
  server.OnPrefix(method, "/hop/", hop);
  server.OnPrefix("GET", "/hop/", hop);
  Result<Response> ten = request(plainClient, via, url("/hop/0?token=secret"));
  ASSERT_FALSE(ten);
  // Hops 0 to 9 each answer with a redirect, so the tenth one is the reply of /hop/9, and that is
  // the address named. The method is the one the chain began with, even for a POST whose later
  // requests were GETs.
  EXPECT_EQ(ten.error().message(), method + " " + url("/hop/9") + ": stopped after 10 redirects");
}

// Indexes the table by the enumerator's value, so the names must stay in the order of Via. An
// enumerator added without a name here would read past the end of the array.
std::string viaName(const ::testing::TestParamInfo<Via>& param) {
  static constexpr const char* kNames[] = {"get", "post", "head", "head_each"};
  return kNames[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Http, RedirectErrors,
                         ::testing::Values(Via::kGet, Via::kPost, Via::kHead, Via::kHeadEach),
                         viaName);

// From /a/b/start, "next?x=1" gives /a/b/next?x=1; from there "../up" leaves the directory /a/b/
// for /a/up; "/root" then replaces the whole path. Each step is resolved against the address that
// sent it, not against the first one.
TEST_F(HttpClientTest, ResolvesRelativeLocationsAgainstTheRequestAddress) {
  server.On("GET", "/a/b/start",
            [](const SeenRequest&, httplib::Response& res) { redirectTo(res, 302, "next?x=1"); });
  server.On("GET", "/a/b/next",
            [](const SeenRequest&, httplib::Response& res) { redirectTo(res, 302, "../up"); });
  server.On("GET", "/a/up",
            [](const SeenRequest&, httplib::Response& res) { redirectTo(res, 302, "/root"); });
  server.On("GET", "/root", [](const SeenRequest&, httplib::Response& res) { answer(res, "ok"); });
  Collected got;
  Result<Response> reply = plainClient.Get(url("/a/b/start"), got.handler());
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(got.body, "ok");
  std::vector<SeenRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].query, "x=1");
  // What the body says is relative to where the chain ended, as libcurl reports it.
  EXPECT_EQ(reply->url, url("/root"));
  EXPECT_EQ(reply->effectiveUrl, url("/root"));
}

// The address is compared inside the head callback as well as afterwards, because it has to be
// known before the body arrives. The flag starts false, so a callback that never runs fails the
// test too. Unlike the error texts, effectiveUrl keeps the query.
TEST_F(HttpClientTest, TheEffectiveAddressIsTheOneAskedForWithoutARedirect) {
  server.On("GET", "/p/index.m3u8",
            [](const SeenRequest&, httplib::Response& res) { answer(res, "ok"); });
  bool seenInHead = false;
  BodyHandler body;
  body.onHead = [&](const Response& reply) {
    seenInHead = reply.effectiveUrl == url("/p/index.m3u8?t=1");
    return true;
  };
  Result<Response> reply = plainClient.Get(url("/p/index.m3u8?t=1"), body);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_TRUE(seenInHead);
  EXPECT_EQ(reply->effectiveUrl, url("/p/index.m3u8?t=1"));
}

TEST_F(HttpClientTest, TheTenthRedirectOfAChainIsAnError) {
  // /hop/N redirects to /hop/N+1; /hop/<limit> answers.
  std::atomic<int> limit{0};
  server.OnPrefix("GET", "/hop/", [&](const SeenRequest& req, httplib::Response& res) {
    int n = std::stoi(req.path.substr(5));
    if (n >= limit) return answer(res, "arrived");
    redirectTo(res, 302, "/hop/" + std::to_string(n + 1));
  });
  // /hop/0 to /hop/8 redirect and /hop/9 answers, which makes ten requests in all.
  limit = 9;  // nine redirects, then an answer
  Result<Response> nine = plainClient.Get(url("/hop/0"));
  ASSERT_TRUE(nine) << nine.error().message();
  EXPECT_EQ(nine->status, 200);

  // Now /hop/9 redirects as well, and that one more is the tenth. Together the two halves pin the
  // limit from both sides.
  limit = 10;
  Result<Response> ten = plainClient.Get(url("/hop/0?token=secret"));
  ASSERT_FALSE(ten);
  EXPECT_THAT(ten.error().message(), HasSubstr("redirects"));
}

// A server may only send the client on to another web address: a Location naming a local
// file (or any other protocol) must not be read and handed back as the reply.
TEST_F(HttpClientTest, RedirectsLeaveTheWebOnlyAsAnError) {
  const brelvantis::testing::TempDir dir;
  // The word "secret" is in the file's content but not in its path, and the redirect's own body is
  // "moved", so finding the word in the collected body could only mean that the file was read.
  const std::string secretPath = (dir.Path() / "redirect-target").string();
  brelvantis::testing::WriteFile(secretPath, "local secret");
  server.On("GET", "/to-file", [&](const SeenRequest&, httplib::Response& res) {
    redirectTo(res, 302, "file://" + secretPath);
  });
  // Registered a second time because HeadEach sends HEAD requests.
  server.On("HEAD", "/to-file", [&](const SeenRequest&, httplib::Response& res) {
    redirectTo(res, 302, "file://" + secretPath);
  });

  Collected got;
  Result<Response> reply = plainClient.Get(url("/to-file"), got.handler());
  EXPECT_FALSE(reply) << "status " << reply->status;
  EXPECT_THAT(got.body, Not(HasSubstr("secret")));

  // The callback accepts whatever it is given, so a failed batch can only come from the redirect
  // itself.
  Result<void> heads = plainClient.HeadEach(
      {url("/to-file")}, 1, [](std::size_t, const Response&) { return Result<void>{}; });
  EXPECT_FALSE(heads);
}

TEST_F(HttpClientTest, HeaderLookupIgnoresCaseAndTakesTheFirst) {
  server.On("GET", "/h", [](const SeenRequest&, httplib::Response& res) {
    // httplib keeps headers in a multimap, so the second call adds a header instead of replacing
    // the first, and both reach the client.
    res.set_header("X-Thing", "first");
    res.set_header("x-thing", "second");
    answer(res, "");
  });
  Result<Response> reply = plainClient.Get(url("/h"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Header("X-THING"), "first");
  // A header that is not there gives nullopt, which a caller can tell from one with an empty
  // value.
  EXPECT_EQ(reply->Header("missing"), std::nullopt);
}

TEST_F(HttpClientTest, PostsFieldsFormEncodedInTheGivenOrder) {
  server.On("POST", "/form", [](const SeenRequest&, httplib::Response& res) { answer(res, ""); });
  ASSERT_TRUE(
      plainClient.PostForm(url("/form"), {{"email_field", "a b&c=d@e"}, {"password_field", ""}}));
  std::vector<SeenRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  // A space becomes +, and the characters & = @ become %26, %3D and %40, so "a b&c=d@e" cannot be
  // taken for further fields. A field with an empty value keeps its name and equals sign.
  EXPECT_EQ(seen[0].body, "email_field=a+b%26c%3Dd%40e&password_field=");
}

TEST_F(HttpClientTest, CookiesOfEveryReplyInAChainAreKeptAndSentBack) {
  server.On("POST", "/login", [](const SeenRequest&, httplib::Response& res) {
    // Set on the redirect, not on the final reply: a client that looked only at the end of the
    // chain would lose this cookie.
    res.set_header("Set-Cookie", "session=abc; Path=/");
    redirectTo(res, 302, "/home");
  });
  server.On("GET", "/home", [](const SeenRequest& req, httplib::Response& res) {
    res.set_header("Set-Cookie", "seen=1; Path=/");
    answer(res, req.cookie);
  });
  server.On("GET", "/page",
            [](const SeenRequest& req, httplib::Response& res) { answer(res, req.cookie); });
  Collected home;
  ASSERT_TRUE(cookieClient.PostForm(url("/login"), {{"u", "v"}}, home.handler()));
  // An exact match, because seen=1 arrives with this very reply and so cannot have been sent with
  // the request that caused it.
  EXPECT_EQ(home.body, "session=abc");

  Collected page;
  ASSERT_TRUE(cookieClient.Get(url("/page"), page.handler()));
  // Looks for each cookie separately, so the test does not depend on their order in the header.
  EXPECT_THAT(page.body, HasSubstr("session=abc"));
  EXPECT_THAT(page.body, HasSubstr("seen=1"));

  Collected plain;
  ASSERT_TRUE(plainClient.Get(url("/page"), plain.handler()));
  EXPECT_EQ(plain.body, "");  // the plain client keeps no cookies
}

TEST_F(HttpClientTest, ACookieTheServerDeletesIsGone) {
  server.On("GET", "/set", [](const SeenRequest&, httplib::Response& res) {
    res.set_header("Set-Cookie", "gone=1; Path=/");
    answer(res, "");
  });
  server.On("GET", "/delete", [](const SeenRequest&, httplib::Response& res) {
    // Max-Age=0 expires a cookie at once. The name and path must match those of /set, since a
    // cookie with another path would be a separate entry.
    res.set_header("Set-Cookie", "gone=; Path=/; Max-Age=0");
    answer(res, "");
  });
  server.On("GET", "/echo",
            [](const SeenRequest& req, httplib::Response& res) { answer(res, req.cookie); });
  ASSERT_TRUE(cookieClient.Get(url("/set")));
  ASSERT_TRUE(cookieClient.Get(url("/delete")));
  Collected echo;
  ASSERT_TRUE(cookieClient.Get(url("/echo"), echo.handler()));
  EXPECT_EQ(echo.body, "");
}

TEST_F(HttpClientTest, SixteenThreadsShareOneCookieJarWithoutLosingCookies) {
  server.OnPrefix("GET", "/set/", [](const SeenRequest& req, httplib::Response& res) {
    std::string n = req.path.substr(5);
    res.set_header("Set-Cookie", "c" + n + "=" + n + "; Path=/");
    answer(res, "");
  });
  server.On("GET", "/echo",
            [](const SeenRequest& req, httplib::Response& res) { answer(res, req.cookie); });
  constexpr int kThreads = 16;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The number t is captured by value because the loop goes on changing it; the rest is captured
    // by reference and stays alive until the threads are joined.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        // Failures are counted rather than asserted here, and the main thread checks the total
        // once after the join.
        if (!cookieClient.Get(url("/set/" + std::to_string(t)))) ++failures;
        Collected echo;
        if (!cookieClient.Get(url("/echo"), echo.handler())) ++failures;
        const std::string n = std::to_string(t);
        std::string mine = "c" + n + "=" + n;
        // Each thread looks only for its own cookie, since the others may not have arrived yet.
        // The equals sign right after the number keeps c1=1 from matching inside c11=11.
        if (echo.body.find(mine) == std::string::npos) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  Collected echo;
  ASSERT_TRUE(cookieClient.Get(url("/echo"), echo.handler()));
  // With the threads joined, all 16 cookies have been set, so a cookie missing now was lost from
  // the jar.
  for (int t = 0; t < kThreads; ++t) {
    const std::string n = std::to_string(t);
    EXPECT_THAT(echo.body, HasSubstr("c" + n + "=" + n));
  }
}

TEST_F(HttpClientTest, BodyHandlerCanSkipStopOrFailTheBody) {
  // Large enough to arrive in many chunks, so that stopping at the first one leaves a part unread.
  std::string big(200000, 'x');
  server.On("GET", "/big", [&](const SeenRequest&, httplib::Response& res) { answer(res, big); });

  bool sawData = false;
  // The head callback returns false for a 200, which skips the body. The request still counts as a
  // success and gives its status.
  Result<Response> skipped =
      plainClient.Get(url("/big"), BodyHandler{[](const Response& r) { return r.status != 200; },
                                               [&](std::string_view) -> Result<bool> {
                                                 sawData = true;
                                                 return true;
                                               }});
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_EQ(skipped->status, 200);
  EXPECT_FALSE(sawData);

  std::size_t received = 0;
  Result<Response> stopped = plainClient.Get(
      url("/big"), BodyHandler{nullptr, [&](std::string_view chunk) -> Result<bool> {
                                 received += chunk.size();
                                 // Returning false ends the transfer early without an error,
                                 // unlike the failing handler below.
                                 return false;
                               }});
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_LT(received, big.size());

  Result<Response> failed = plainClient.Get(
      url("/big"),
      BodyHandler{nullptr, [](std::string_view) -> Result<bool> { return Fail("disk full"); }});
  ASSERT_FALSE(failed);
  // The handler's error comes back word for word, with no method or address put in front.
  EXPECT_EQ(failed.error().message(), "disk full");

  Collected whole;
  ASSERT_TRUE(plainClient.Get(url("/big"), whole.handler()));
  EXPECT_EQ(whole.body, big);  // the pool's handles still work after cut-short transfers
}

TEST_F(HttpClientTest, ARangeIsAskedForOnlyByTheRequestThatNamesIt) {
  std::string whole;
  // The letters repeat every 26 bytes, so a range that starts at the wrong place shows up: byte
  // 100 is 'w', as 100 % 26 is 22.
  for (int i = 0; i < 1000; ++i) whole += static_cast<char>('a' + i % 26);
  // The replica answers a Range request with a 206 and the bytes asked for.
  server.On("GET", "/file", [&](const SeenRequest&, httplib::Response& res) {
    res.set_content(whole, "application/octet-stream");
  });

  Collected part;
  BodyHandler ranged = part.handler();
  // Both ends are included, so 100-149 asks for 50 bytes.
  ranged.range = "100-149";
  Result<Response> partial = plainClient.Get(url("/file"), ranged);
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_EQ(partial->status, 206);
  EXPECT_EQ(partial->Header("Content-Range"), "bytes 100-149/1000");
  EXPECT_EQ(part.body, whole.substr(100, 50));

  // The same pooled handle, now for the whole resource: the last range is not sent again.
  Collected all;
  Result<Response> full = plainClient.Get(url("/file"), all.handler());
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->status, 200);
  EXPECT_EQ(all.body, whole);
}

TEST_F(HttpClientTest, ErrorTextsNeverShowTheQueryString) {
  int closedPort = 0;
  {
    // Lives only for this block. Once it is destroyed nothing listens on its port, and the request
    // below fails to connect.
    ReplicaServer gone;
    closedPort = gone.Port();
  }
  std::string target = "http://127.0.0.1:" + std::to_string(closedPort) + "/seg.ts?token=secret";
  Result<Response> reply = plainClient.Get(target);
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().message(), Not(HasSubstr("secret")));
  // The path stays in the message, so that the failed address can still be recognised.
  EXPECT_THAT(reply.error().message(), HasSubstr("/seg.ts"));
}

TEST_F(HttpClientTest, HeadEachHandsEveryReplyBackByIndex) {
  server.OnPrefix("HEAD", "/seg/", [](const SeenRequest& req, httplib::Response& res) {
    res.status = 200;
    res.set_header("X-Name", req.path.substr(5));
  });
  std::vector<std::string> addresses;
  for (int i = 0; i < 300; ++i) addresses.push_back(url("/seg/" + std::to_string(i)));
  // The views point into the strings of addresses, so they are made after the last push_back, and
  // addresses must not change until the batch ends.
  const std::vector<std::string_view> urls(addresses.begin(), addresses.end());
  // Sized beforehand because the callback writes by index, in whatever order the replies come in.
  std::vector<std::string> names(urls.size());
  Result<void> all = plainClient.HeadEach(urls, 32, [&](std::size_t i, const Response& r) {
    // A reply without the header leaves "?", which then differs from the expected number.
    names[i] = r.Header("X-Name").value_or("?");
    return Result<void>{};
  });
  ASSERT_TRUE(all) << all.error().message();
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], std::to_string(i));
  EXPECT_EQ(server.Count("HEAD", "/seg/7"), 1);
}

TEST_F(HttpClientTest, HeadEachStopsAtTheFirstError) {
  server.OnPrefix("HEAD", "/seg/",
                  [](const SeenRequest&, httplib::Response& res) { res.status = 200; });
  std::vector<std::string> addresses;
  for (int i = 0; i < 50; ++i) addresses.push_back(url("/seg/" + std::to_string(i)));
  const std::vector<std::string_view> urls(addresses.begin(), addresses.end());
  int calls = 0;
  Result<void> all = plainClient.HeadEach(urls, 4, [&](std::size_t, const Response&) {
    // The third reply is refused while 47 addresses are still to be reported. The callback's error
    // ends the batch, comes back unchanged, and no further reply is handed over, so calls stays at
    // 3.
    return ++calls == 3 ? Result<void>(Fail("bad length")) : Result<void>{};
  });
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), "bad length");
  EXPECT_EQ(calls, 3);
}

// A process out of descriptors cannot open a connection: the error says so, rather than
// blaming a server that was never asked.
TEST_F(HttpClientTest, RunningOutOfDescriptorsIsReportedAsThat) {
#if defined(__SANITIZE_ADDRESS__)
  // UndefinedBehaviorSanitizer, built in with it, opens files for its own checks and takes
  // a process without descriptors for a broken one.
  GTEST_SKIP() << "the sanitizer needs descriptors of its own";
#endif
  server.On("GET", "/a", [](const SeenRequest&, httplib::Response& res) { answer(res, "x"); });
  ASSERT_TRUE(plainClient.Get(url("/a")));  // the client's own handles exist from here on
  ReplicaServer other;                      // a server it has no connection to yet
  std::vector<int> filler;
  // Opens files until open fails, which leaves no descriptor for a new socket. Both servers must
  // exist before this, as they need descriptors themselves.
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler.push_back(fd);
  Result<Response> reply = plainClient.Get(other.Origin() + "/a");
  // Comes before the assertions: a failed ASSERT returns from the test, and the descriptors would
  // stay open for the tests after it.
  for (int fd : filler) close(fd);
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().message(), HasSubstr("out of file descriptors"));
}

}  // namespace
}  // namespace brelvantis::http
