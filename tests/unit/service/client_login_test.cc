// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "service/brelvantis_client.h"
#include "service_env.h"
#include "support/service_replica.h"

namespace brelvantis::service {
namespace {

using testing::DecodeForm;
using testing::SeenRequest;

// How the replica answers the login POST, and the page a followed redirect lands on.
struct LoginCase {
  // PrintToStringParamName makes this the suffix of the test's name through PrintTo, so it must be
  // unique in the suite and hold only letters, digits and underscores.
  const char* name;
  int status;                   // reply to the POST
  const char* location;         // its Location ("" for none); "{base}" stands for the base URL
  const char* headerName;       // how the reply spells the header
  const char* landingLocation;  // Location on the reply to GET /login ("" for none)
  bool wantFail;
  bool wantFollowed;  // whether the client went on to GET /login
  friend void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
};

std::string expand(std::string text, const std::string& base) {
  const std::string marker = "{base}";
  if (std::size_t at = text.find(marker); at != std::string::npos) {
    text.replace(at, marker.size(), base);
  }
  return text;
}

class LoginTest : public ::testing::TestWithParam<LoginCase> {};

// A login counts as refused when the last reply carries a Location equal to the base URL plus
// "/login". For a 302 to the form that last reply is the one to GET /login; for a 301 or 307 it is
// the reply to the POST itself.
TEST_P(LoginTest, DecidesOnTheLocationOfTheLastReply) {
  const LoginCase& c = GetParam();
  ServiceEnv env;
  const std::string base = env.context.baseUrl;
  env.server.On("POST", "/login", [&](const SeenRequest&, httplib::Response& res) {
    res.status = c.status;
    // An empty location sends no header at all, rather than a header with an empty value.
    if (*c.location != '\0') res.set_header(c.headerName, expand(c.location, base));
  });
  env.server.On("GET", "/login", [&](const SeenRequest&, httplib::Response& res) {
    // The status is left alone, so httplib answers 200. A Location here is therefore not followed,
    // yet it still decides the login.
    if (*c.landingLocation != '\0') res.set_header("Location", expand(c.landingLocation, base));
    res.set_content("<form></form>", "text/html");
  });
  env.server.On("GET", "/", [](const SeenRequest&, httplib::Response& res) {
    res.set_content("home", "text/html");
  });

  Result<void> result = Client(env.context).Login("user@example.com", "pw");

  if (c.wantFail) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Login fail");
  } else {
    EXPECT_TRUE(result.has_value()) << result.error().message();
  }
  // The result alone can't tell a followed redirect from one that was not: a 302 to the form whose
  // landing page names the form fails either way. The count of GET /login separates the two.
  EXPECT_EQ(env.server.Count("GET", "/login"), c.wantFollowed ? 1 : 0);
}

// In "found_to_home" the last flag is false because it concerns GET /login only; a request to "/"
// is not counted. "bare_path" succeeds because the Location is compared as sent, without being
// resolved against the base URL.
INSTANTIATE_TEST_SUITE_P(
    Login, LoginTest,
    ::testing::Values(
        // A 302 back to the form is followed; the form page itself decides.
        LoginCase{"found_to_login_landing_without_location", 302, "{base}/login", "Location", "",
                  false, true},
        LoginCase{"found_to_login_landing_naming_login", 302, "{base}/login", "Location",
                  "{base}/login", true, true},
        LoginCase{"see_other_to_login_landing_naming_login", 303, "{base}/login", "Location",
                  "{base}/login", true, true},
        // A form POST does not follow 301 or 307: that reply is the last one.
        LoginCase{"moved_permanently_to_login", 301, "{base}/login", "Location", "", true, false},
        LoginCase{"temporary_redirect_to_login", 307, "{base}/login", "Location", "", true, false},
        LoginCase{"ok_naming_login", 200, "{base}/login", "Location", "", true, false},
        LoginCase{"header_name_in_other_case", 301, "{base}/login", "LOCATION", "", true, false},
        // Only the exact address is a refusal.
        LoginCase{"trailing_slash", 301, "{base}/login/", "Location", "", false, false},
        LoginCase{"path_in_capitals", 301, "{base}/LOGIN", "Location", "", false, false},
        LoginCase{"bare_path", 301, "/login", "Location", "", false, false},
        LoginCase{"with_query", 301, "{base}/login?error=1", "Location", "", false, false},
        LoginCase{"ok_without_location", 200, "", "Location", "", false, false},
        LoginCase{"found_to_home", 302, "{base}/", "Location", "", false, false}),
    ::testing::PrintToStringParamName());

// The values hold characters that mean something in a form body: a bare "+" would decode to a
// space, "&" would start a new field and "%" an escape. They come back intact only if the client
// encoded them.
TEST(Login, PostsBothFieldsUnchangedInOrder) {
  ServiceEnv env;
  env.server.On("POST", "/login", [](const SeenRequest&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(Client(env.context).Login("a+b@example.com", " p&ss=w rd%"));

  auto requests = env.server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/login");
  EXPECT_THAT(DecodeForm(requests[0].body),
              ::testing::ElementsAre(::testing::Pair("email_field", "a+b@example.com"),
                                     ::testing::Pair("password_field", " p&ss=w rd%")));
}

// Compares the raw body, so a field left out for being empty would show up here.
TEST(Login, PostsEmptyValuesAsEmptyFields) {
  ServiceEnv env;
  env.server.On("POST", "/login", [](const SeenRequest&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  ASSERT_TRUE(Client(env.context).Login("", ""));
  auto requests = env.server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "email_field=&password_field=");
}

// The login goes through env.context and the page is fetched with env.web, so the session cookie
// reaches the second request only if both share one cookie store.
TEST(Login, SessionCookieGoesWithLaterPageRequests) {
  ServiceEnv env;
  testing::ServiceScenario scenario;
  scenario.accounts = {{"fan@example.com", "hunter2"}};
  scenario.shows = {{.slug = "members-only",
                     .id = 9,
                     .requiresLogin = true,
                     .episodes = {{.slug = "episode-1", .page = "<html>page</html>"}}}};
  testing::InstallService(env.server, scenario);

  ASSERT_TRUE(Client(env.context).Login("fan@example.com", "hunter2"));

  const std::string page = testing::EpisodeUrl(env.context.baseUrl, "members-only", "episode-1");
  std::string body;
  // The body may arrive in several chunks, so each is appended; returning true lets the transfer
  // go on.
  http::BodyHandler collect{.onHead = {}, .onData = [&](std::string_view chunk) -> Result<bool> {
                              body.append(chunk);
                              return true;
                            }};
  Result<http::Response> reply = env.web.Get(page, collect);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(body, "<html>page</html>");
  // The last request recorded is the page fetch, not the login before it.
  EXPECT_EQ(env.server.Requests().back().cookie, "session=replica-session");
}

// The scripted service has to refuse in the form Login recognises, or this would end as a success
// or with another message.
TEST(Login, ReplicaRefusesWrongPassword) {
  ServiceEnv env;
  testing::ServiceScenario scenario;
  scenario.accounts = {{"fan@example.com", "hunter2"}};
  testing::InstallService(env.server, scenario);

  Result<void> result = Client(env.context).Login("fan@example.com", "hunter3");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Login fail");
}

// The 307 is not followed for a form POST, so its Location makes the login fail. The cookie set by
// that same reply must still be sent with the next request.
TEST(Login, RefusedAttemptKeepsItsCookies) {
  ServiceEnv env;
  env.server.On("POST", "/login", [&](const SeenRequest&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", env.context.baseUrl + "/login");
    res.set_header("Set-Cookie", "tried=1; Path=/");
  });
  env.server.On("GET", "/next", [](const SeenRequest&, httplib::Response& res) {
    res.set_content("next", "text/plain");
  });
  ASSERT_FALSE(Client(env.context).Login("a@b.c", "x"));
  ASSERT_TRUE(env.web.Get(env.context.baseUrl + "/next"));
  EXPECT_EQ(env.server.Requests().back().cookie, "tried=1");
}

// The first cookie comes with a redirect that the client follows by itself, the second with the
// page it lands on. That page has no Location, so the login succeeds.
TEST(Login, CookiesOfEveryReplyOfTheChainAreKept) {
  ServiceEnv env;
  env.server.On("POST", "/login", [&](const SeenRequest&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/welcome");
    res.set_header("Set-Cookie", "first=1; Path=/");
  });
  env.server.On("GET", "/welcome", [](const SeenRequest&, httplib::Response& res) {
    res.set_header("Set-Cookie", "second=2; Path=/");
    res.set_content("hi", "text/plain");
  });
  env.server.On("GET", "/next", [](const SeenRequest&, httplib::Response& res) {
    res.set_content("next", "text/plain");
  });
  ASSERT_TRUE(Client(env.context).Login("a@b.c", "x"));
  ASSERT_TRUE(env.web.Get(env.context.baseUrl + "/next"));
  std::string cookie = env.server.Requests().back().cookie;
  // Substring checks leave the order of the two cookies in the header open.
  EXPECT_THAT(cookie, ::testing::HasSubstr("first=1"));
  EXPECT_THAT(cookie, ::testing::HasSubstr("second=2"));
}

// The chain ends in an error of the client, with no last reply to judge. Login must hand that
// error on, although each Location on the way named the login form.
TEST(Login, FailedRequestIsPassedOnUnchanged) {
  ServiceEnv env;
  // Every reply sends the client back to the form: the redirect limit ends the chain.
  env.server.On("POST", "/login", [&](const SeenRequest&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", env.context.baseUrl + "/login");
  });
  env.server.On("GET", "/login", [&](const SeenRequest&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", env.context.baseUrl + "/login");
  });
  Result<void> result = Client(env.context).Login("a@b.c", "x");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message(), "Login fail");
  EXPECT_FALSE(result.error().Is(NotFound()));
}

TEST(Login, UnreachableSiteIsAnErrorOfTheRequest) {
  http::Client web(http::ClientOptions{.keepCookies = true});
  // Port 1 on loopback: nothing listens there, so the connection is refused.
  Context context{web, "http://127.0.0.1:1", "127.0.0.1:1"};
  Result<void> result = Client(context).Login("a@b.c", "x");
  ASSERT_FALSE(result);
  // "Login fail" is kept for a site that answered and refused, so a caller can tell wrong
  // credentials from a connection that failed.
  EXPECT_NE(result.error().message(), "Login fail");
}

}  // namespace
}  // namespace brelvantis::service
