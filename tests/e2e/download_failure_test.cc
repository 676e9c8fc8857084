// SPDX-License-Identifier: MIT
// Every way the download command fails, run as the built program against the replica.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/download_fixture.h"
#include "support/files.h"

namespace brelvantis::testing {
namespace {

// The same address with another scheme written in front of "://".
std::string withScheme(const std::string& scheme, const std::string& url) {
  return scheme + url.substr(url.find("://"));
}

// The download usage, exactly as the program prints it for -h (its text is pinned by the
// usage tests).
const std::string& downloadUsage() {
  // The program runs once, on the first call, and later calls in the same process reuse the text.
  // It is taken from standard error, where the failing runs print it too.
  static const std::string usage = RunBrelvantis({"download", "-h"}).err;
  return usage;
}

// ---- every way the command ends early -------------------------------------------------------

struct FailureCase {
  // Used as the test's name suffix through PrintTo, so it is limited to letters, digits and
  // underscores and must be unique within its suite.
  const char* name;
  std::vector<std::string> args{};  // after "download"
  // In the table, 2 goes with the usage and 1 with a fatal line. The test does not derive one from
  // the other, so a new case has to give both.
  int status = 0;
  std::string fatal{};  // the fatal line's message; empty: the download usage instead
  // Compared as a whole. Most cases leave it empty, which demands that nothing was printed before
  // the failure.
  std::string out{};
  bool contacts = true;     // whether the service or the CDN hears of it at all
  std::string usageLine{};  // with the usage: the line before it, if any
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// Stateless: the site and sandbox are made in the test body, so the request log holds this run's
// requests alone.
class DownloadFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DownloadFailureTest, EndsWithItsMessageAndStatus) {
  const FailureCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  std::vector<std::string> args{"download"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = site.Run(box, args);

  // The checks are non-fatal, so a failing case reports its status, its output and its message
  // together.
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  if (c.fatal.empty()) {
    // All of standard error has to be the usage, with nothing before or after it except the case's
    // usageLine. For several_with_out that is "-out cannot be used with several episodes", a line
    // break, then the usage.
    EXPECT_EQ(run.err, (c.usageLine.empty() ? "" : c.usageLine + "\n") + downloadUsage());
  } else {
    // The message has to match in full. FatalMessage gives an optional, and an empty one equals no
    // string, so a run without a fatal line fails here.
    EXPECT_EQ(FatalMessage(run.err), c.fatal) << run.err;
  }
  // Checked in one direction only: a case that leaves contacts at true makes no claim that a
  // request was seen.
  if (!c.contacts) {
    EXPECT_THAT(site.server.Requests(), ::testing::IsEmpty());
  }
  // Holds for each case, including those that fail only after the stream has been looked up: no
  // output, finished or begun, may be left.
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::IsEmpty());
}

// The same mistake can end differently by form. Episode 7, past the last one, gives the usage when
// the show is named by id 4242, but "get episode: Not found" when it is named by slug. "HTTP" in
// capitals is not taken for an address, so it counts as a show slug standing alone and gives the
// usage, while the bare word "http" is treated as an address and refused as one. 2147483648 is one
// more than the largest signed 32-bit number, hence the lookup as a slug.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadFailureTest,
    ::testing::Values(
        FailureCase{
            .name = "no_arguments", .args = {}, .status = 2, .fatal = "", .contacts = false},
        FailureCase{.name = "show_alone",
                    .args = {"demo-show"},
                    .status = 2,
                    .fatal = "",
                    .contacts = false},
        FailureCase{
            .name = "show_alone_even_with_login",
            .args = {"-email", "demo@example.com", "-password", "demo-password", "demo-show"},
            .status = 2,
            .fatal = "",
            .contacts = false},
        FailureCase{.name = "show_id_with_empty_episode",
                    .args = {"4242", ""},
                    .status = 2,
                    .fatal = "",
                    .contacts = false},
        FailureCase{.name = "capital_scheme_is_a_slug",
                    .args = {withScheme("HTTP", EpisodeUrl("demo-show", "first-light"))},
                    .status = 2,
                    .fatal = "",
                    .contacts = false},
        FailureCase{.name = "email_without_password",
                    .args = {"-email", "demo@example.com", "demo-show", "1"},
                    .status = 1,
                    .fatal = "Got `email` flag but missing `password` flag",
                    .contacts = false},
        FailureCase{.name = "login_refused",
                    .args = {"-email", "demo@example.com", "-password", "wrong", "demo-show", "1"},
                    .status = 1,
                    .fatal = "login: Login fail"},
        FailureCase{.name = "just_http",
                    .args = {"http"},
                    .status = 1,
                    .fatal = "Only brelvantis show urls are allowed",
                    .contacts = false},
        FailureCase{.name = "no_scheme_separator",
                    .args = {"http:/" + withScheme("", kBaseUrl).substr(3) + "/shows/demo-show"},
                    .status = 1,
                    .fatal = "Only brelvantis show urls are allowed",
                    .contacts = false},
        FailureCase{.name = "other_host",
                    .args = {"http://" + kCdnHost + "/shows/demo-show/videos/official/first-light"},
                    .status = 1,
                    .fatal = "Only brelvantis show urls are allowed",
                    .contacts = false},
        FailureCase{.name = "host_extended",
                    .args = {kBaseUrl + ".evil/shows/demo-show/videos/official/first-light"},
                    .status = 1,
                    .fatal = "Only brelvantis show urls are allowed",
                    .contacts = false},
        FailureCase{.name = "not_a_show_page",
                    .args = {kBaseUrl + "/login"},
                    .status = 1,
                    .fatal = "Only brelvantis show urls are allowed",
                    .contacts = false},
        // A secure address passes the check but is not under the site's plain address, so the
        // page is never fetched.
        FailureCase{.name = "secure_url",
                    .args = {withScheme("https", EpisodeUrl("demo-show", "first-light"))},
                    .status = 1,
                    .fatal = "get episode from url: Url not supported: " +
                             withScheme("https", EpisodeUrl("demo-show", "first-light")),
                    .contacts = false},
        FailureCase{.name = "url_of_no_episode",
                    .args = {EpisodeUrl("demo-show", "no-such-episode")},
                    .status = 1,
                    .fatal = "get episode from url: playersData: got status code 404 from " +
                             EpisodeUrl("demo-show", "no-such-episode")},
        FailureCase{.name = "show_id_with_episode_slug",
                    .args = {"4242", "first-light"},
                    .status = 1,
                    .fatal = "Episode number must be a number",
                    .contacts = false},
        FailureCase{.name = "show_id_with_fractional_episode",
                    .args = {"4242", "1.5"},
                    .status = 1,
                    .fatal = "Episode number must be a number",
                    .contacts = false},
        FailureCase{.name = "show_id_past_last_episode", .args = {"4242", "7"}, .status = 2},
        FailureCase{.name = "show_id_episode_zero", .args = {"4242", "0"}, .status = 2},
        FailureCase{.name = "unknown_show_id", .args = {"9999", "1"}, .status = 2},
        FailureCase{.name = "unknown_show_slug",
                    .args = {"no-such-show", "1"},
                    .status = 1,
                    .fatal = "get series: Not found"},
        // Out of the 32-bit range, so not a show id: looked up as a slug.
        FailureCase{.name = "show_number_out_of_range",
                    .args = {"2147483648", "1"},
                    .status = 1,
                    .fatal = "get series: Not found"},
        FailureCase{.name = "episode_number_past_last",
                    .args = {"demo-show", "7"},
                    .status = 1,
                    .fatal = "get episode: Not found"},
        FailureCase{
            .name = "unknown_episode_slug", .args = {"demo-show", "no-such-episode"}, .status = 2},
        FailureCase{.name = "neither_language_nor_sub",
                    .args = {"odd-show", "dub-only"},
                    .status = 1,
                    .fatal = "exiting...",
                    .out = "Language mode - sub - is unavailable; "},
        FailureCase{.name = "no_bitrate_offered",
                    .args = {"odd-show", "no-streams"},
                    .status = 1,
                    .fatal = "Can't download that episode"},
        FailureCase{.name = "bitrate_not_offered",
                    .args = {"-bitrate", "2000", "demo-show", "1"},
                    .status = 1,
                    .fatal = "That bitrate is unavailable"},
        // No nearest match here: the bitrate must be offered exactly.
        FailureCase{.name = "bitrate_near_an_offered_one",
                    .args = {"-bitrate=1499", "demo-show", "1"},
                    .status = 1,
                    .fatal = "That bitrate is unavailable"},
        FailureCase{.name = "stream_not_on_the_cdn",
                    .args = {"odd-show", "lost-video"},
                    .status = 1,
                    .fatal = "get stream: Not m3u8 playlist"},
        FailureCase{.name = "segment_length_not_told",
                    .args = {"odd-show", "unmeasurable"},
                    .status = 1,
                    .fatal = "get total size: parsing \"\": invalid syntax"},
        // Playlists that would make a shortened or empty episode.
        FailureCase{.name = "playlist_without_segments",
                    .args = {"odd-show", "empty-stream"},
                    .status = 1,
                    .fatal = "get stream: the playlist has no segments"},
        FailureCase{.name = "playlist_line_too_long",
                    .args = {"odd-show", "long-line"},
                    .status = 1,
                    .fatal = "get stream: playlist line 2 does not fit in 65536 bytes"},
        // Refused before the service is asked anything: its parts could never be created.
        FailureCase{.name = "output_name_too_long",
                    .args = {"-out", std::string(300, 'x'), "demo-show", "1"},
                    .status = 1,
                    .fatal = "Output name is too long: 300 bytes, at most 231",
                    .contacts = false},
        // Several episodes: what one of them refuses at once refuses them all.
        FailureCase{.name = "several_with_out",
                    .args = {"-out", "x", "demo-show", "1", "2"},
                    .status = 2,
                    .contacts = false,
                    .usageLine = "-out cannot be used with several episodes"},
        FailureCase{
            .name = "several_with_an_address_after_a_show",
            .args = {"demo-show", "1", EpisodeUrl("demo-show", "fog-bank")},
            .status = 2,
            .contacts = false,
            .usageLine = "the episodes of a show are numbers, slugs or labels, not addresses"},
        FailureCase{.name = "several_with_an_empty_episode",
                    .args = {"demo-show", "1", ""},
                    .status = 2,
                    .contacts = false},
        FailureCase{.name = "several_of_a_show_id_with_a_slug",
                    .args = {"4242", "1", "fog-bank"},
                    .status = 1,
                    .fatal = "Episode number must be a number",
                    .contacts = false},
        FailureCase{
            .name = "several_with_an_address_of_another_site",
            .args = {EpisodeUrl("demo-show", "fog-bank"), "http://" + kCdnHost + "/shows/x"},
            .status = 1,
            .fatal = "Only brelvantis show urls are allowed",
            .contacts = false},
        // The login comes after every argument is checked.
        FailureCase{
            .name = "several_checked_before_the_login",
            .args = {"-email", "demo@example.com", "-password", "demo-password", "4242", "x", "1"},
            .status = 1,
            .fatal = "Episode number must be a number",
            .contacts = false},
        FailureCase{.name = "mock_still_measures",
                    .args = {"-mock", "odd-show", "unmeasurable"},
                    .status = 1,
                    .fatal = "get total size: parsing \"\": invalid syntax"}),
    ::testing::PrintToStringParamName());

// An episode with a segment that cannot be completed. The number and title have to agree with the
// demo data, because the test builds the expected output name from them.
struct SegmentFailureCase {
  const char* name;
  std::string episode;  // of the odd show
  std::string number;
  std::string title;
  // The fragment number in the message counts from zero: fragment 1 is the second segment, the one
  // whose part would end in ".part1".
  std::string fatal;
  friend void PrintTo(const SegmentFailureCase& c, std::ostream* os) { *os << c.name; }
};

// One test body serves both kinds of failure, an error status and a reply that is too short, since
// both must leave the same files behind.
class SegmentFailure : public ::testing::TestWithParam<SegmentFailureCase> {};

// A failed segment ends the progress line, then the run; an output of that name from before
// stays as it was, and the parts finished before stay for the next run.
TEST_P(SegmentFailure, EndsTheRunAndKeepsTheEarlierOutput) {
  const SegmentFailureCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  // Must equal the name the program builds, for example "s1e5 - Broken Segment [SD][sub]". With
  // any other name the planted file would not be in the download's way and its survival would show
  // nothing.
  const std::string name = "s1e" + c.number + " - " + c.title + " [SD][sub]";
  // Planted before the run, with contents no download could produce, so that an overwritten file
  // is recognised below.
  WriteFile(box.Work() / (name + ".mp4.ts"), "an earlier output");

  const ProcessResult run = site.Run(box, {"download", "odd-show", c.episode});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err), c.fatal) << run.err;
  // The failure comes during the download, so unlike the lookup failures this run has already
  // printed its heading.
  const std::string head = "Downloading " + c.title + " Season - 1 Episode " + c.number +
                           "\nSaving to: " + name + "\n\n";
  ASSERT_TRUE(run.out.starts_with(head)) << run.out;
  // The closing line break ends the progress line, so that the fatal line on standard error starts
  // on a line of its own in a terminal.
  ASSERT_TRUE(run.out.ends_with("\n")) << run.out;
  const std::vector<std::string> lines = TerminalLines(run.out);
  // The four lines are the "Downloading" line, the "Saving to" line, the blank one and the
  // progress line, whose redraws have to count as one. The ASSERT also guards lines[3] below.
  ASSERT_EQ(lines.size(), 4u) << run.out;
  // Only the shape is checked, a percentage with two decimals, a bar and a rate, because the
  // values depend on how far and how fast the run got.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"( *\d+\.\d\d% \[.*\] .*B/s)"))) << lines[3];
  // The earlier output has to be the only file, so no partly joined one may lie beside it.
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::ElementsAre(name + ".mp4.ts"));
  EXPECT_EQ(ReadFile(box.Work() / (name + ".mp4.ts")), "an earlier output");
  // Segment 0 was complete before the failure, so its part is kept.
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::Contains(name + ".mp4.ts.part0"));
  // Looks for the exact name of the failed segment's part: an incomplete segment must not be left
  // under the name that finished parts carry.
  EXPECT_THAT(Sandbox::Files(box.PartDir()),
              ::testing::Not(::testing::Contains(name + ".mp4.ts.part1")));
}

// In the second case the reply ends after 2500 of 5000 bytes, half the segment, so only a
// comparison with the expected length can reveal it.
INSTANTIATE_TEST_SUITE_P(
    DownloadRun, SegmentFailure,
    ::testing::Values(SegmentFailureCase{"error_status", "broken-segment", "5", "Broken Segment",
                                         "download: fragment 1: got status code 500"},
                      // No length and a closed connection: the reply looks whole, but is not.
                      SegmentFailureCase{"short", "short-segment", "6", "Short Segment",
                                         "download: fragment 1: got 2500 bytes, want 5000"}),
    ::testing::PrintToStringParamName());

// ---- a failed request is told as what it is, in the forms whose not-found is the usage ------

struct LookupFailureCase {
  const char* name;
  std::vector<std::string> args;  // after "download -mock"
  // Method and path together choose the one request that fails; the lookups before it are answered
  // normally, which lets a case reach a later step.
  std::string method;
  std::string path;  // the request that fails
  // Either a dropped connection or an HTTP status. They give different messages: a dropped page
  // names the transport error, a 503 names the status.
  InjectedFault fault;
  std::string fatal;
  friend void PrintTo(const LookupFailureCase& c, std::ostream* os) { *os << c.name; }
};

// These forms answer a missing show or episode with the usage or a "Not found", so a request that
// merely failed must be kept apart from that.
class LookupFailure : public ::testing::TestWithParam<LookupFailureCase> {};

TEST_P(LookupFailure, IsAFatalLineNotTheUsage) {
  const LookupFailureCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  // Set before the program starts, and for a single request. A program that asked again would get
  // a good answer and succeed, so these cases also fix that a failed lookup is not repeated.
  site.server.FailNext(c.method, c.path, 1, c.fault);
  std::vector<std::string> args{"download", "-mock"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = site.Run(box, args);

  // Status 1 is what separates this from the not-found cases, which end with the usage and status
  // 2.
  EXPECT_EQ(run.status, 1);
  // The heading is printed once the episode is known, so a failed lookup leaves standard output
  // empty.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(FatalMessage(run.err), c.fatal) << run.err;
}

// Asked for when the show is given by slug and the episode by number or label; its failure is told
// as "get series".
const std::string kShowPath = "/frontend_api/getShow/brelvantis_website/demo-show";
// Asked for both when the show is given by id and when a label is looked up, so the prefix tells
// the two apart: "get episode" for the first, "get episodes" for the second.
const std::string kListingPath = "/shows/viewAllFiltered";
// Ends in a slash so that an episode's slug can be appended directly.
const std::string kPagePath = "/shows/demo-show/videos/official/";

// Where JSON is expected, a dropped connection is told as "no JSON value"; on an episode page it
// is told as the receive error itself. The three label cases break the lookup of "s2e2" at
// successive steps: the show, the listing, then a listed page. That last one is the page of
// fog-bank, which is s2e1, so the failure of a page other than the wanted episode's also ends the
// run.
INSTANTIATE_TEST_SUITE_P(
    Download, LookupFailure,
    ::testing::Values(
        LookupFailureCase{"show_id_listing_dropped",
                          {"4242", "1"},
                          "GET",
                          kListingPath,
                          ResetFault(),
                          "get episode: JSON from " + kBaseUrl + kListingPath + ": no JSON value"},
        LookupFailureCase{"show_id_page_dropped",
                          {"4242", "1"},
                          "GET",
                          kPagePath + "first-light",
                          ResetFault(),
                          "get episode: GET " + kBaseUrl + kPagePath +
                              "first-light: Recv failure: Connection reset by peer"},
        LookupFailureCase{"slugs_page_dropped",
                          {"demo-show", "first-light"},
                          "GET",
                          kPagePath + "first-light",
                          ResetFault(),
                          "get episode: GET " + kBaseUrl + kPagePath +
                              "first-light: Recv failure: Connection reset by peer"},
        LookupFailureCase{"slugs_page_busy",
                          {"demo-show", "first-light"},
                          "GET",
                          kPagePath + "first-light",
                          StatusFault(503),
                          "get episode: playersData: got status code 503 from " + kBaseUrl +
                              kPagePath + "first-light"},
        LookupFailureCase{"label_show_dropped",
                          {"demo-show", "s2e2"},
                          "GET",
                          kShowPath,
                          ResetFault(),
                          "get series: JSON from " + kBaseUrl + kShowPath + ": no JSON value"},
        LookupFailureCase{"label_listing_dropped",
                          {"demo-show", "s2e2"},
                          "GET",
                          kListingPath,
                          ResetFault(),
                          "get episodes: JSON from " + kBaseUrl + kListingPath + ": no JSON value"},
        LookupFailureCase{"label_listed_page_dropped",
                          {"demo-show", "s2e2"},
                          "GET",
                          kPagePath + "fog-bank",
                          ResetFault(),
                          "get episodes: GET " + kBaseUrl + kPagePath +
                              "fog-bank: Recv failure: Connection reset by peer"},
        LookupFailureCase{"slug_and_number_show_dropped",
                          {"demo-show", "1"},
                          "GET",
                          kShowPath,
                          ResetFault(),
                          "get series: JSON from " + kBaseUrl + kShowPath + ": no JSON value"}),
    ::testing::PrintToStringParamName());

// A port on which nothing listens: a connection to it is refused.
int closedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0, which asks the system to choose a free one in bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Both input and output for getsockname: it must hold the buffer's size before the call and
  // receives the address's length.
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The chosen port is known only after bind, so the address is read back here, over the zero that
  // was passed in.
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // The socket was bound but not set to listen, so closing it leaves no listener behind on that
  // port.
  close(fd);
  // The port is stored in network byte order. Port 8080 is the bytes 1F 90, which a little-endian
  // machine would read as 36895 without the conversion.
  return ntohs(address.sin_port);
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> args;  // after "download"
  // Includes the colon and the space, because the test appends "GET " and the address directly to
  // it.
  std::string step;               // the fatal line's prefix
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

// Needs no replica: the connection fails before any server could answer.
class RefusedConnection : public ::testing::TestWithParam<RefusedCase> {};

// A proxy that refuses every connection: each form ends with a fatal line naming its step and
// the failed request, never with the usage.
TEST_P(RefusedConnection, IsAFatalLineNamingTheStep) {
  const RefusedCase& c = GetParam();
  Sandbox box;
  RunOptions options;
  // libcurl takes its proxy for plain http addresses from the lower-case variable. TMPDIR is set
  // as well, because these options are built by hand and not by DemoSite, and temporary files
  // should stay inside the sandbox.
  options.env = {{"http_proxy", "http://127.0.0.1:" + std::to_string(closedPort())},
                 {"TMPDIR", box.Tmp().string()}};
  options.workingDir = box.Work().string();
  std::vector<std::string> args{"download"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = RunBrelvantis(args, options);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const std::optional<std::string> fatal = FatalMessage(run.err);
  // Stops the test before the two checks below dereference an empty optional.
  ASSERT_TRUE(fatal.has_value()) << run.err;
  // The address named is that of the site and not of the proxy, so a user sees which request
  // failed. The rest of the path is left open between this check and the next.
  EXPECT_THAT(*fatal, ::testing::StartsWith(c.step + "GET " + kBaseUrl + "/")) << *fatal;
  EXPECT_THAT(*fatal, ::testing::EndsWith(": Couldn't connect to server")) << *fatal;
}

// The prefix shows which step makes the first request. A label starts with the same "get episode"
// step as an episode slug, and its later steps can only be reached when the first is answered, as
// in LookupFailure.
INSTANTIATE_TEST_SUITE_P(
    Download, RefusedConnection,
    ::testing::Values(RefusedCase{"show_id", {"4242", "1"}, "get episode: "},
                      RefusedCase{"slugs", {"demo-show", "first-light"}, "get episode: "},
                      RefusedCase{"label", {"demo-show", "s2e2"}, "get episode: "},
                      RefusedCase{"slug_and_number", {"demo-show", "1"}, "get series: "},
                      RefusedCase{"episode_url",
                                  {kBaseUrl + "/shows/demo-show/videos/official/first-light"},
                                  "get episode from url: "}),
    ::testing::PrintToStringParamName());

// ---- an output name that is a symbolic link -------------------------------------------------

struct LinkedOutputCase {
  const char* name;
  std::vector<std::string> args;  // after "download"
  std::string output;             // the output name the link is planted at
  // Both states have to be refused: a check that follows the link would see no file at all in the
  // dangling case.
  bool dangling;                  // the link points at nothing
  // When false, the test also demands that no request was made, since a name given with -out can
  // be checked at once.
  bool asksService;               // the name is only known from the episode's page
  friend void PrintTo(const LinkedOutputCase& c, std::ostream* os) { *os << c.name; }
};

// The cases cross two questions, whether the name is built or given and whether the link leads
// anywhere, with one more for mock mode.
class LinkedOutput : public ::testing::TestWithParam<LinkedOutputCase> {};

// Renaming the finished download over the link would leave the copy it points at as it was, the
// new video beside it under the link's name: the run refuses the name, before the stream is
// asked for (before anything, for a -out name), and leaves the link and its file alone.
TEST_P(LinkedOutput, IsRefusedBeforeTheStream) {
  const LinkedOutputCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  // Lies outside the working directory, so the listing of that directory below shows the link
  // alone.
  const std::filesystem::path target = box.root / "library" / "episode.mp4.ts";
  std::filesystem::create_directory(target.parent_path());
  // In the dangling case only the directory exists. Creating the link works all the same, as it
  // does not need its target to be there.
  if (!c.dangling) WriteFile(target, "the copy in the library");
  const std::filesystem::path link = box.Work() / (c.output + ".mp4.ts");
  // The first argument is what the link points to, the second is the link itself.
  std::filesystem::create_symlink(target, link);
  std::vector<std::string> args{"download"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = site.Run(box, args);

  EXPECT_EQ(run.status, 1);
  // The message gives the name with its ".mp4.ts" ending, which the user did not type, so that it
  // matches the file to be removed.
  EXPECT_EQ(FatalMessage(run.err), "download: " + c.output +
                                       ".mp4.ts is a symbolic link; remove it or give -out "
                                       "another name")
      << run.err;
  // Refused before the heading, even when the name had to be built from the episode's page first.
  EXPECT_EQ(run.out, "");
  // The stream this run would have taken, as no case here asks for another language or bitrate.
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  EXPECT_EQ(site.Gets(stream.playlistPath), 0);
  EXPECT_EQ(site.SegmentGets(stream), 0);
  if (!c.asksService) {
    EXPECT_THAT(site.server.Requests(), ::testing::IsEmpty());
  }
  // read_symlink returns the stored path without following it, so it works for the dangling link
  // too and notices if a regular file took the link's place.
  EXPECT_EQ(std::filesystem::read_symlink(link), target);
  // Exactly the link may be there, with no new or partial file beside it.
  EXPECT_EQ(Sandbox::Files(box.Work()), std::vector<std::string>{c.output + ".mp4.ts"});
  if (!c.dangling) {
    // Reads the target directly: a download written through the link would have kept the link
    // intact but changed this text.
    EXPECT_EQ(ReadFile(target), "the copy in the library");
  }
}

// The last case shows that -mock does not skip the refusal, although such a run would write no
// file.
INSTANTIATE_TEST_SUITE_P(
    Download, LinkedOutput,
    ::testing::Values(
        LinkedOutputCase{"built_name", {"demo-show", "1"}, kFirstLight, false, true},
        LinkedOutputCase{"built_name_dangling", {"demo-show", "1"}, kFirstLight, true, true},
        LinkedOutputCase{
            "out_name", {"-out", "episode", "demo-show", "1"}, "episode", false, false},
        LinkedOutputCase{"out_name_mock",
                         {"-mock", "-out", "episode", "demo-show", "1"},
                         "episode",
                         false,
                         false}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
