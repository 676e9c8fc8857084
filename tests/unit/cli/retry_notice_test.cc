// SPDX-License-Identifier: MIT
#include "cli/retry_notice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace brelvantis::cli {
namespace {

using std::chrono::milliseconds;

// Checks the wording of the notices given while a request waits to be tried again. The message
// functions are called directly and compared as whole strings. The last test goes through a policy
// object, whose two callbacks write time-stamped notices to a stream; it calls them from eight
// threads, then cuts the stream into lines to see that none was torn or lost.
struct NoticeCase {
  const char* name;
  long status;
  const char* failure;  // null: none
  milliseconds wait;
  std::string want;
  friend void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }
};

class RetryMessageTest : public testing::TestWithParam<NoticeCase> {};

TEST_P(RetryMessageTest, Cases) {
  const NoticeCase& c = GetParam();
  // Built even when the row has no failure, because the notice holds a pointer that must stay
  // valid until RetryMessage returns. The empty text keeps a null from reaching the constructor;
  // the null pointer in the notice is what says "no failure".
  const Error failure(c.failure ? c.failure : "");
  const http::RetryNotice notice{.method = "GET",
                                 .url = "http://cdn.test/v/1.ts",
                                 .status = c.status,
                                 .failure = c.failure ? &failure : nullptr,
                                 .step = {c.wait, 2, 4}};
  EXPECT_EQ(RetryMessage(notice), c.want);
}

// A status such as 429 is printed alone even beside an error text; with status 0 the text is
// printed. Waits are rounded to a tenth: 437 ms gives 0.4 and 9960 ms gives 10.0.
INSTANTIATE_TEST_SUITE_P(
    Retry, RetryMessageTest,
    testing::Values(NoticeCase{"status_of_a_whole_reply", 503, nullptr, milliseconds(1000),
                               "retrying GET http://cdn.test/v/1.ts in 1.0 s (try 2 of 4): 503"},
                    // A failure that a reply's status caused names the status, not the error text.
                    NoticeCase{"status_that_failed_the_try", 429, "fragment 1: got status code 429",
                               milliseconds(20000),
                               "retrying GET http://cdn.test/v/1.ts in 20.0 s (try 2 of 4): 429"},
                    NoticeCase{"error_text", 0, "GET http://cdn.test/v/1.ts: Connection refused",
                               milliseconds(437),
                               "retrying GET http://cdn.test/v/1.ts in 0.4 s (try 2 of 4): GET "
                               "http://cdn.test/v/1.ts: Connection refused"},
                    NoticeCase{"wait_rounded_to_a_tenth", 502, nullptr, milliseconds(9960),
                               "retrying GET http://cdn.test/v/1.ts in 10.0 s (try 2 of 4): 502"},
                    NoticeCase{"no_wait", 503, nullptr, milliseconds(0),
                               "retrying GET http://cdn.test/v/1.ts in 0.0 s (try 2 of 4): 503"}),
    testing::PrintToStringParamName());

TEST(RetryRoundMessage, CountsTheRequests) {
  // The wait of 0.75 s is rounded up to 0.8. A round stands for several requests, so their number
  // appears in place of a URL.
  EXPECT_EQ(RetryRoundMessage({.method = "HEAD", .requests = 3, .step = {milliseconds(750), 3, 6}}),
            "retrying 3 HEAD requests in 0.8 s (try 3 of 6)");
}

// Since [^\n]* cannot cross a line end, two notices run together do not match as one.
const std::regex kLine(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} retrying [^\n]*\n)");

// The observers write fatal lines, whole even when many workers tell their waits at once, and
// never a control character a server sent.
TEST(ToldRetryPolicy, WritesWholeFatalLines) {
  std::ostringstream err;
  const http::RetryPolicy policy = ToldRetryPolicy(2, err);
  EXPECT_EQ(policy.retries, 2);
  // The '[' is no hexadecimal digit, so the \x escape ends at 1b and the text holds one raw escape
  // byte.
  const Error failure("GET http://h/a: \x1b[31mred");
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) {
    workers.emplace_back([&] {
      for (int j = 0; j < 50; ++j) {
        policy.onRetry({.method = "GET",
                        .url = "http://h/a",
                        .failure = &failure,
                        .step = {milliseconds(500), 2, 3}});
        policy.onRetryRound({.method = "HEAD", .requests = 2, .step = {milliseconds(500), 2, 3}});
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  const std::string text = err.str();
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size(); ++lines) {
    const std::size_t end = text.find('\n', start) + 1;
    const std::string line = text.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, kLine)) << line;
    start = end;
  }
  // Each of the 50 passes in 8 threads makes two notices, one per callback, so 800 lines are due.
  EXPECT_EQ(lines, 8u * 50u * 2u);
}

}  // namespace
}  // namespace brelvantis::cli
