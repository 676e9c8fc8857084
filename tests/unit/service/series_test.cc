// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "service/brelvantis_client.h"
#include "service_env.h"
#include "support/service_replica.h"

namespace brelvantis::service {
namespace {

using nlohmann::json;
using testing::SeenRequest;

// The tests append a slug straight to this prefix, so its trailing slash matters. Most of them
// register a handler at the resulting path, call Client::GetSeries against the replica, and check
// either the Series fields or whether the error is NotFound.
constexpr const char* kShowPath = "/frontend_api/getShow/brelvantis_website/";
// GetSeries puts the base URL and this folder in front of the reply's show_thumbnail to form the
// poster address.
constexpr const char* kPosterPath = "/admin/uploads/default/shows/show_thumbnail/2_thumbnail/";

// Builds a reply that GetSeries accepts: status is true and info holds four text fields. If one of
// these is missing, the result is NotFound, so a test can change a single key and know that it
// caused the outcome. showId is JSON rather than a string type, but the default is still JSON
// text, because a numeric show_id is rejected.
json completeReply(const json& showId = "42") {
  return json{{"status", true},
              {"info",
               {{"show_id", showId},
                {"title", "The Show"},
                {"vod_summary_400", "About it."},
                {"show_thumbnail", "poster.jpg"}}}};
}

// A complete reply with one change: a key set (or removed, with a discarded value) at a path.
json edited(json reply, const json::json_pointer& where, const json& value) {
  // Removal needs the parent object. For /info/title, parent_pointer() gives /info and back()
  // gives "title". The parent must already be an object, since erasing by key throws on other
  // kinds.
  if (value.is_discarded()) {
    reply[where.parent_pointer()].erase(where.back());
  } else {
    // Indexing by pointer creates a key that is not there yet, which is how /info/more gets added
    // to a complete reply.
    reply[where] = value;
  }
  return reply;
}

// A discarded value stands for removal because it is distinct from JSON null. That leaves nullptr
// free to mean a key that is present but null, as in status_null.
const json kRemoved = json(json::value_t::discarded);

struct ShowIdCase {
  const char* name;
  const char* showId;
  int32_t want;           // when wantError is empty
  const char* wantError;  // start of the error text; "" for success
  friend void PrintTo(const ShowIdCase& c, std::ostream* os) { *os << c.name; }
};

class ShowIdTest : public ::testing::TestWithParam<ShowIdCase> {};

// The text is parsed as a signed 64-bit decimal, then cut to its low 32 bits. 4294967338 is 2^32 +
// 42, so it yields 42. Text outside the 64-bit range is an error rather than being wrapped.
TEST_P(ShowIdTest, ParsedAsDecimal64BitKeepingLow32Bits) {
  const ShowIdCase& c = GetParam();
  ServiceEnv env;
  env.server.On("GET", std::string(kShowPath) + "slug",
                [&](const SeenRequest&, httplib::Response& res) {
                  // dump() escapes the text for JSON, so the newline in control_byte_escaped
                  // reaches the client as a real newline after decoding. The backslash-n in the
                  // expected message therefore comes from the error formatting.
                  res.set_content(completeReply(c.showId).dump(), "application/json");
                });
  Result<Series> series = Client(env.context).GetSeries("slug");
  if (*c.wantError == '\0') {
    ASSERT_TRUE(series) << series.error().message();
    EXPECT_EQ(series->ShowId(), c.want);
  } else {
    ASSERT_FALSE(series);
    // An id that is present but malformed must stay distinguishable from a missing show, which is
    // reported as NotFound.
    EXPECT_FALSE(series.error().Is(NotFound()));
    EXPECT_THAT(series.error().message(), ::testing::StartsWith(c.wantError));
  }
}

// The wrapping cases follow from two's complement. 2147483648 is 2^31, which sets only the sign
// bit and gives INT32_MIN. The low 32 bits of the int64 maximum are all ones, giving -1, and those
// of the int64 minimum are all zero, giving 0. Signs and leading zeros are accepted, but blanks,
// prefixes, separators and fractions are not.
INSTANTIATE_TEST_SUITE_P(
    GetSeries, ShowIdTest,
    ::testing::Values(ShowIdCase{"plain", "42", 42, ""},
                      ShowIdCase{"leading_zeros", "00042", 42, ""},
                      ShowIdCase{"negative", "-5", -5, ""}, ShowIdCase{"plus_sign", "+7", 7, ""},
                      ShowIdCase{"minus_zero", "-0", 0, ""},
                      ShowIdCase{"int32_max", "2147483647", 2147483647, ""},
                      ShowIdCase{"just_past_int32", "2147483648", INT32_MIN, ""},
                      ShowIdCase{"low_32_bits_kept", "4294967338", 42, ""},
                      ShowIdCase{"negative_wraps", "-2147483649", INT32_MAX, ""},
                      ShowIdCase{"int64_max", "9223372036854775807", -1, ""},
                      ShowIdCase{"int64_min", "-9223372036854775808", 0, ""},
                      ShowIdCase{"past_int64", "9223372036854775808", 0, "integer out of range"},
                      ShowIdCase{"below_int64", "-9223372036854775809", 0, "integer out of range"},
                      ShowIdCase{"trailing_letter", "12a", 0, "invalid integer \"12a\""},
                      ShowIdCase{"empty", "", 0, "invalid integer \"\""},
                      ShowIdCase{"leading_blank", " 1", 0, "invalid integer \" 1\""},
                      ShowIdCase{"trailing_blank", "1 ", 0, "invalid integer"},
                      ShowIdCase{"two_signs", "+-5", 0, "invalid integer"},
                      ShowIdCase{"lone_sign", "-", 0, "invalid integer"},
                      ShowIdCase{"hex_prefix", "0x10", 0, "invalid integer"},
                      ShowIdCase{"digit_separator", "1_000", 0, "invalid integer"},
                      ShowIdCase{"fraction", "1.0", 0, "invalid integer"},
                      ShowIdCase{"control_byte_escaped", "1\n", 0, "invalid integer \"1\\n\""}),
    ::testing::PrintToStringParamName());

// Separates a show that counts as absent from a reply that fails in some other way, since
// GetSeries reports the two with different errors.
enum class Want { kSeries, kNotFound, kOtherError };

struct ReplyCase {
  const char* name;
  json reply;  // the show endpoint's body
  Want want;
  friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ShowReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ShowReplyTest, Cases) {
  const ReplyCase& c = GetParam();
  ServiceEnv env;
  env.server.On("GET", std::string(kShowPath) + "slug",
                [&](const SeenRequest&, httplib::Response& res) {
                  res.set_content(c.reply.dump(), "application/json");
                });
  Result<Series> series = Client(env.context).GetSeries("slug");
  switch (c.want) {
    case Want::kSeries:
      EXPECT_TRUE(series) << series.error().message();
      break;
    case Want::kNotFound:
      // Stops the test here on an unexpected success, because the next line reads error(), which
      // only a failed result has.
      ASSERT_FALSE(series);
      EXPECT_TRUE(series.error().Is(NotFound())) << series.error().message();
      break;
    case Want::kOtherError:
      ASSERT_FALSE(series);
      EXPECT_FALSE(series.error().Is(NotFound()));
      break;
  }
}

using P = json::json_pointer;

// A null or empty reply counts as an absent show, but an array at the top level is a different
// error, even when it wraps a complete reply. Inside the object, a wrong kind is treated like a
// missing key: status must be the boolean true, not "true" or 1.
INSTANTIATE_TEST_SUITE_P(
    GetSeries, ShowReplyTest,
    ::testing::Values(
        ReplyCase{"complete", completeReply(), Want::kSeries},
        ReplyCase{"extra_keys_ignored", edited(completeReply(), P("/info/more"), {1, 2}),
                  Want::kSeries},
        ReplyCase{"status_false", edited(completeReply(), P("/status"), false), Want::kNotFound},
        ReplyCase{"status_missing", edited(completeReply(), P("/status"), kRemoved),
                  Want::kNotFound},
        ReplyCase{"null_reply", json(nullptr), Want::kNotFound},
        ReplyCase{"empty_object", json::object(), Want::kNotFound},
        ReplyCase{"show_id_missing", edited(completeReply(), P("/info/show_id"), kRemoved),
                  Want::kNotFound},
        ReplyCase{"title_missing", edited(completeReply(), P("/info/title"), kRemoved),
                  Want::kNotFound},
        ReplyCase{"summary_missing", edited(completeReply(), P("/info/vod_summary_400"), kRemoved),
                  Want::kNotFound},
        ReplyCase{"thumbnail_missing", edited(completeReply(), P("/info/show_thumbnail"), kRemoved),
                  Want::kNotFound},
        // show_id is read before the other fields: its parse error comes first.
        ReplyCase{"bad_show_id_and_title_missing",
                  edited(completeReply("x"), P("/info/title"), kRemoved), Want::kOtherError},
        // A key of an unexpected JSON kind counts as missing.
        ReplyCase{"status_text", edited(completeReply(), P("/status"), "true"), Want::kNotFound},
        ReplyCase{"status_number", edited(completeReply(), P("/status"), 1), Want::kNotFound},
        ReplyCase{"status_null", edited(completeReply(), P("/status"), nullptr), Want::kNotFound},
        ReplyCase{"info_missing", edited(completeReply(), P("/info"), kRemoved), Want::kNotFound},
        ReplyCase{"info_array", edited(completeReply(), P("/info"), json::array()),
                  Want::kNotFound},
        ReplyCase{"info_text", edited(completeReply(), P("/info"), "x"), Want::kNotFound},
        ReplyCase{"show_id_number", edited(completeReply(), P("/info/show_id"), 42),
                  Want::kNotFound},
        ReplyCase{"title_null", edited(completeReply(), P("/info/title"), nullptr),
                  Want::kNotFound},
        ReplyCase{"summary_object",
                  edited(completeReply(), P("/info/vod_summary_400"), json::object()),
                  Want::kNotFound},
        ReplyCase{"thumbnail_false", edited(completeReply(), P("/info/show_thumbnail"), false),
                  Want::kNotFound},
        ReplyCase{"reply_is_array", json::array({completeReply()}), Want::kOtherError}),
    ::testing::PrintToStringParamName());

TEST(GetSeries, FillsEveryFieldFromTheReply) {
  ServiceEnv env;
  json reply = completeReply("17");
  reply["info"]["title"] = "Tom &amp; \"Jerry\" \u00e9";
  reply["info"]["vod_summary_400"] = "  two\nlines  ";
  // The subfolder, the blank and the query part must all come through unescaped in the poster
  // address.
  reply["info"]["show_thumbnail"] = "dir/poster 1.jpg?v=2";
  env.server.On("GET", std::string(kShowPath) + "tom-and-jerry",
                [&](const SeenRequest&, httplib::Response& res) {
                  res.set_content(reply.dump(), "application/json");
                });
  Result<Series> series = Client(env.context).GetSeries("tom-and-jerry");
  ASSERT_TRUE(series) << series.error().message();
  EXPECT_EQ(series->ShowId(), 17);
  // Taken as decoded: JSON escapes resolved, HTML entities and blanks left alone.
  EXPECT_EQ(series->Title(), "Tom &amp; \"Jerry\" \u00e9");
  EXPECT_EQ(series->Description(), "  two\nlines  ");
  EXPECT_EQ(series->PosterUrl(), env.context.baseUrl + kPosterPath + "dir/poster 1.jpg?v=2");
}

// An empty show_thumbnail is still present as text, so the lookup succeeds, unlike the
// thumbnail_missing case. Nothing follows the folder, and the address ends in its slash.
TEST(GetSeries, EmptyThumbnailLeavesTheFolderAddress) {
  ServiceEnv env;
  env.server.On("GET", std::string(kShowPath) + "slug",
                [&](const SeenRequest&, httplib::Response& res) {
                  res.set_content(edited(completeReply(), P("/info/show_thumbnail"), "").dump(),
                                  "application/json");
                });
  Result<Series> series = Client(env.context).GetSeries("slug");
  ASSERT_TRUE(series) << series.error().message();
  EXPECT_EQ(series->PosterUrl(), env.context.baseUrl + kPosterPath);
  EXPECT_THAT(series->PosterUrl(), ::testing::EndsWith("2_thumbnail/"));
}

// No route is registered, so the call fails, but the server still records the request. The
// question mark in the slug splits the address: a/b ends the path and c=d/e becomes the query.
TEST(GetSeries, SlugIsAppendedUnescaped) {
  ServiceEnv env;
  ASSERT_FALSE(Client(env.context).GetSeries("a/b?c=d/e"));
  auto requests = env.server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, std::string(kShowPath) + "a/b");
  EXPECT_EQ(requests[0].query, "c=d/e");
}

TEST(GetSeries, EmptySlugEndsTheAddressInASlash) {
  ServiceEnv env;
  ASSERT_FALSE(Client(env.context).GetSeries(""));
  auto requests = env.server.Requests();
  // Must hold before requests[0] is read, and it also shows that the failed lookup was sent only
  // once.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, kShowPath);
}

TEST(GetSeries, ErrorStatusIsNotFound) {
  ServiceEnv env;
  env.server.On("GET", std::string(kShowPath) + "slug",
                [&](const SeenRequest&, httplib::Response& res) {
                  // The body is a complete reply, so the status alone must cause the NotFound.
                  res.status = 500;
                  res.set_content(completeReply().dump(), "application/json");
                });
  Result<Series> series = Client(env.context).GetSeries("slug");
  ASSERT_FALSE(series);
  EXPECT_TRUE(series.error().Is(NotFound()));
}

// Uses the shared replica's routes instead of a handwritten reply, checking that its show endpoint
// and GetSeries agree on the format. The scenario gives only the thumbnail's file name, and the
// folder is added by the client.
TEST(GetSeries, FromTheReplicaScenario) {
  ServiceEnv env;
  testing::ServiceScenario scenario;
  scenario.shows = {{.slug = "night-trains",
                     .id = 311,
                     .title = "Night Trains",
                     .description = "Rails after dark.",
                     .thumbnail = "night.jpg"}};
  testing::InstallService(env.server, scenario);
  Client client(env.context);

  Result<Series> series = client.GetSeries("night-trains");
  ASSERT_TRUE(series) << series.error().message();
  EXPECT_EQ(series->ShowId(), 311);
  EXPECT_EQ(series->Title(), "Night Trains");
  EXPECT_EQ(series->Description(), "Rails after dark.");
  EXPECT_EQ(series->PosterUrl(), env.context.baseUrl + kPosterPath + "night.jpg");

  // The same client asks for a slug the scenario does not list, so an earlier successful lookup
  // must not affect the NotFound result.
  Result<Series> unknown = client.GetSeries("day-trains");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(NotFound()));
}

}  // namespace
}  // namespace brelvantis::service
