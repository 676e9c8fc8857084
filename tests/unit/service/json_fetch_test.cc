// SPDX-License-Identifier: MIT
#include "service/json_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "service_env.h"

namespace brelvantis::service {
namespace {

using nlohmann::json;
using testing::SeenRequest;

// Checks how a JSON reply becomes either an object or an error, first through getJsonObject
// against a local HTTP server and then through DecodeJson on plain text. A fetch passes three
// gates in turn: the request itself, the status, and the decoder, and the tests pin which kind of
// error comes out of each. The fetch tests register a handler on the server of their own
// ServiceEnv before fetching from its base URL. Want names the outcome a table row expects, and
// the exact wording of decoder errors is pinned by separate tests and a second table.
enum class Want { kObject, kNotFound, kDecoderError };

// gtest takes each test's suffix from PrintTo through PrintToStringParamName, so name must be
// unique within the table and hold only letters, digits and underscores.
struct FetchCase {
  const char* name;
  int status;
  const char* body;
  Want want;
  const char* wantObject;  // kObject: the object, as JSON text
  friend void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }
};

class GetJsonObjectTest : public ::testing::TestWithParam<FetchCase> {};

TEST_P(GetJsonObjectTest, Cases) {
  const FetchCase& c = GetParam();
  ServiceEnv env;
  // The handler captures by reference, which works because c refers to the suite's parameter and
  // env, with its server, is destroyed when the test body ends.
  env.server.On("GET", "/data", [&](const SeenRequest&, httplib::Response& res) {
    res.status = c.status;
    res.set_content(c.body, "application/json");
  });

  Result<json> got = getJsonObject(env.context, env.context.baseUrl + "/data");

  switch (c.want) {
    case Want::kObject:
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(got->is_object());
      // Both sides are compared as parsed values, so white space and member order in the reply
      // text don't matter.
      EXPECT_EQ(*got, json::parse(c.wantObject));
      break;
    case Want::kNotFound:
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(NotFound())) << got.error().message();
      break;
    // A decoder error must be distinguishable from NotFound, name the address it came from, and
    // carry none of the JSON library's own exception text.
    case Want::kDecoderError:
      ASSERT_FALSE(got);
      EXPECT_FALSE(got.error().Is(NotFound()));
      EXPECT_THAT(got.error().message(),
                  ::testing::StartsWith("JSON from " + env.context.baseUrl + "/data: "));
      EXPECT_THAT(got.error().message(), ::testing::Not(::testing::HasSubstr("json.exception")));
      break;
  }
}

// The status is judged before the body: 201 and 500 come with a valid object and still give
// NotFound, so 200 is the one status here whose body gets decoded. Among decoded bodies, null
// counts as an empty object, while other values that are not objects are errors.
INSTANTIATE_TEST_SUITE_P(
    GetJsonObject, GetJsonObjectTest,
    ::testing::Values(
        FetchCase{"object", 200, R"({"a":1,"b":[true,null],"c":"x"})", Want::kObject,
                  R"({"a":1,"b":[true,null],"c":"x"})"},
        FetchCase{"white_space_around", 200, " \r\n\t{\"a\":1}\n ", Want::kObject, R"({"a":1})"},
        FetchCase{"null_is_empty_object", 200, "null", Want::kObject, "{}"},
        FetchCase{"empty_object", 200, "{}", Want::kObject, "{}"},
        FetchCase{"array", 200, "[1,2]", Want::kDecoderError, ""},
        FetchCase{"string", 200, "\"text\"", Want::kDecoderError, ""},
        FetchCase{"number", 200, "12", Want::kDecoderError, ""},
        FetchCase{"html_page", 200, "<html><body>Oops</body></html>", Want::kDecoderError, ""},
        FetchCase{"empty_body", 200, "", Want::kDecoderError, ""},
        FetchCase{"second_value_after", 200, "{} {}", Want::kDecoderError, ""},
        FetchCase{"cut_short", 200, "{\"a\":", Want::kDecoderError, ""},
        FetchCase{"not_found", 404, "{\"a\":1}", Want::kNotFound, ""},
        FetchCase{"server_error", 500, "{\"a\":1}", Want::kNotFound, ""},
        FetchCase{"created_is_not_ok", 201, "{\"a\":1}", Want::kNotFound, ""},
        FetchCase{"no_content", 204, "", Want::kNotFound, ""}),
    ::testing::PrintToStringParamName());

TEST(GetJsonObject, ArrayErrorNamesTheKindFound) {
  ServiceEnv env;
  env.server.On("GET", "/data", [](const SeenRequest&, httplib::Response& res) {
    // No status is set here, and httplib then answers 200, so the reply reaches the decoder.
    res.set_content("[]", "application/json");
  });
  Result<json> got = getJsonObject(env.context, env.context.baseUrl + "/data");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "JSON from " + env.context.baseUrl + "/data: a JSON array, not an object");
}

// The address in a decoding error is the one a user can read safely: its query string may
// carry a token.
TEST(GetJsonObject, DecodingErrorNamesTheAddressWithoutItsQuery) {
  ServiceEnv env;
  env.server.On("GET", "/data", [](const SeenRequest&, httplib::Response& res) {
    res.set_content("<html><body>Oops</body></html>", "text/html");
  });
  Result<json> got = getJsonObject(env.context, env.context.baseUrl + "/data?token=secret");
  ASSERT_FALSE(got);
  // Bytes are counted from 1, so the '<' that opens the page is byte 1. The fetch used
  // "/data?token=secret", yet the message must end the address at "/data".
  EXPECT_EQ(got.error().message(),
            "JSON from " + env.context.baseUrl + "/data: invalid JSON at byte 1: unexpected '<'");
}

// An error reply's body is never read: the server sees the client hang up long before it has
// written a body that is far larger than any socket buffer.
TEST(GetJsonObject, ErrorStatusBodyIsNotRead) {
  // 64u << 20 is 67,108,864 bytes, sent below in 1024 pieces of 64 KiB.
  constexpr std::size_t kBodySize = 64u << 20;
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    // The count is written on a server thread and read after the server is gone, hence an atomic
    // that the handler and the test own together.
    auto written = std::make_shared<std::atomic<std::size_t>>(0);
    {
      ServiceEnv env;
      env.server.On("GET", "/data", [status, written](const SeenRequest&, httplib::Response& res) {
        res.status = status;
        res.set_content_provider(
            kBodySize, "application/json",
            [written](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              // length is what is left of the body, so the minimum keeps the last piece from
              // running past kBodySize.
              std::string chunk(std::min<std::size_t>(length, 64 * 1024), ' ');
              // Once the client has hung up, the write fails and false ends the body. The count
              // then stays at the end of the last piece that was written.
              if (!sink.write(chunk.data(), chunk.size())) return false;
              *written = offset + chunk.size();
              return true;
            });
      });
      Result<json> got = getJsonObject(env.context, env.context.baseUrl + "/data");
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Is(NotFound())) << got.error().message();
    }  // the server has finished with the request once it is gone
    // Had the client read the whole body, the last piece would have stored exactly kBodySize and
    // this check would fail.
    EXPECT_LT(written->load(), kBodySize);
  }
}

// A body that breaks off is not reported as a transfer error: what arrived is decoded, and the
// decoder tells that it was cut short.
TEST(GetJsonObject, BodyCutShortFailsInTheDecoder) {
  ServiceEnv env;
  env.server.On("GET", "/data", [](const SeenRequest&, httplib::Response& res) {
    // The reply announces 1000 bytes but delivers 14. The first call, at offset 0, writes the
    // part, and the next, at offset 14, gives up.
    res.set_content_provider(1000, "application/json",
                             [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset > 0)
                                 return false;  // drop the connection after the first part
                               const std::string part = R"({"title": "cut)";
                               sink.write(part.data(), part.size());
                               return true;
                             });
  });
  Result<json> got = getJsonObject(env.context, env.context.baseUrl + "/data");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(),
            "JSON from " + env.context.baseUrl + "/data: JSON cut short after 14 bytes");
}

TEST(GetJsonObject, FollowsRedirectsAndKeepsTheFinalBody) {
  ServiceEnv env;
  env.server.On("GET", "/old", [](const SeenRequest&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", "/new");
    // The redirect carries a JSON body of its own, so the test would notice if that body were
    // returned or joined to the final one.
    res.set_content("{\"moved\": true}", "application/json");
  });
  env.server.On("GET", "/new", [](const SeenRequest&, httplib::Response& res) {
    res.set_content("{\"here\": 1}", "application/json");
  });
  Result<json> got = getJsonObject(env.context, env.context.baseUrl + "/old");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, json::parse(R"({"here": 1})"));
}

TEST(GetJsonObject, FailedRequestIsPassedOnUnchanged) {
  http::Client web;
  // This relies on nothing listening on port 1 of the local machine, so the request fails before
  // there is a status or a body.
  Result<json> got = getJsonObject(web, "http://127.0.0.1:1/data");
  ASSERT_FALSE(got);
  EXPECT_FALSE(got.error().Is(NotFound()));
  EXPECT_THAT(got.error().message(), ::testing::Not(::testing::StartsWith("[json.exception")));
}

// The reply comes from a server: however deeply it nests, it is handed over, not walked
// recursively, so it cannot exhaust the stack.
TEST(GetJsonObject, DeeplyNestedReplyIsReturned) {
  constexpr std::size_t kDepth = 500000;
  // The body is declared before env, so it outlives the server whose handler refers to it.
  const std::string body =
      "{\"deep\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + ",\"a\":1}";
  ServiceEnv env;
  env.server.On("GET", "/data", [&](const SeenRequest&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  Result<json> got = getJsonObject(env.context, env.context.baseUrl + "/data");
  ASSERT_TRUE(got) << got.error().message();
  // "a" stands after the nested lists, so finding it shows that the parser got through all of
  // them. Comparing or dumping the whole value would recurse once per level, so one member is
  // looked up instead.
  EXPECT_EQ(got->value("a", 0), 1);
}

// Whether a text decodes is left open; what counts is that no exception escapes and that a failure
// has a message.
TEST(DecodeJson, NeverThrows) {
  for (const char* text : {"", "{", "}", "[1,]", "\"\\u12\"", "1e999999", "\xff", "nul"}) {
    SCOPED_TRACE(text);
    Result<json> got = DecodeJson(text, "test");
    if (!got) {
      EXPECT_FALSE(got.error().message().empty());
    }
  }
}

struct DecodeErrorCase {
  const char* name;
  std::string text;
  const char* want;  // the whole error, for what = "reply"
  friend void PrintTo(const DecodeErrorCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeJsonErrorTest : public ::testing::TestWithParam<DecodeErrorCase> {};

// Our own words: what was read and where it went wrong, never the library's exception text.
TEST_P(DecodeJsonErrorTest, SaysWhatAndWhere) {
  const DecodeErrorCase& c = GetParam();
  Result<json> got = DecodeJson(c.text, "reply");
  // The streamed dump runs only when the assertion fails, which is when got does hold a value.
  ASSERT_FALSE(got) << got->dump();
  EXPECT_EQ(got.error().message(), c.want);
}

// Positions count from 1: in "{} {}" the second '{' is byte 4, and in "[1]" plus a newline the '<'
// is byte 5. Text that ends too early is reported by its length instead, and a number out of range
// has no position.
INSTANTIATE_TEST_SUITE_P(
    DecodeJson, DecodeJsonErrorTest,
    ::testing::Values(
        DecodeErrorCase{"empty", "", "reply: no JSON value"},
        DecodeErrorCase{"only_white_space", " \r\n\t", "reply: no JSON value"},
        DecodeErrorCase{"html_page", "<html>", "reply: invalid JSON at byte 1: unexpected '<'"},
        DecodeErrorCase{"second_value", "{} {}", "reply: invalid JSON at byte 4: unexpected '{'"},
        DecodeErrorCase{"text_after_value", "[1]\n<p>a",
                        "reply: invalid JSON at byte 5: unexpected '<'"},
        DecodeErrorCase{"trailing_comma", "[1,]", "reply: invalid JSON at byte 4: unexpected ']'"},
        DecodeErrorCase{"single_quotes", "['a']",
                        "reply: invalid JSON at byte 2: unexpected \"'\""},
        DecodeErrorCase{"byte_not_printable", "[\xff]",
                        "reply: invalid JSON at byte 2: unexpected byte 0xff"},
        DecodeErrorCase{"cut_short", "{\"a\":", "reply: JSON cut short after 5 bytes"},
        DecodeErrorCase{"cut_short_in_string", "[\"ab", "reply: JSON cut short after 4 bytes"},
        DecodeErrorCase{"number_out_of_range", "[1e999999]",
                        "reply: invalid JSON: a number out of range"}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::service
