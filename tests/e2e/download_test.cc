// SPDX-License-Identifier: MIT
// The download command, run as the built program against the demo show on the replica.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/demo_site.h"
#include "support/child_process.h"

namespace brelvantis::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Reads the whole file as raw bytes, with no newline translation. Nothing checks the stream, so a
// file that can't be opened yields an empty string; a caller comparing with expected bytes then
// sees a mismatch, not an error about the file.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces the content of the file, or creates it; the directory must exist already, because a
// stream doesn't create one, and a failed write isn't reported. The stream is closed on return, so
// the bytes are there for a program started afterwards.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Builds the address of an episode's page. The tests use it both as an argument for the program
// and inside the error messages they expect, so the two can't drift apart.
std::string episodeUrl(const std::string& show, const std::string& episode) {
  return kBaseUrl + "/shows/" + show + "/videos/official/" + episode;
}

// The same address with another scheme written in front of "://".
std::string withScheme(const std::string& scheme, const std::string& url) {
  // Keeps everything from "://" on, so an empty scheme gives a string that starts with those three
  // characters; the no_scheme_separator case cuts them off again. The address must contain "://":
  // without it find returns npos and substr throws.
  return scheme + url.substr(url.find("://"));
}

// The download usage, exactly as the program prints it for -h (its text is pinned by the
// usage tests).
const std::string& downloadUsage() {
  // The program runs once, on the first call, and later calls share that text. It is taken from
  // standard error, the stream on which the failure tests expect the usage too.
  static const std::string usage = runBrelvantis({"download", "-h"}).err;
  return usage;
}

// ---- every argument form, language and bitrate rule and output name, in mock mode ----------

struct MockCase {
  // Becomes the last part of the test's name by way of PrintTo and PrintToStringParamName, so it
  // must be unique within the table and hold only letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;  // after "download -mock"
  // Plain text, not a pattern: the test escapes it before building its regular expression. It
  // includes the blank line that follows the "Saving to" line.
  std::string head;               // standard output before the mock notice
  // Together with the bitrate it selects the stream whose playlist and segments the site must have
  // been asked for.
  std::string video;              // the stream that must have been measured
  int32_t bitrate;
  // Kept last and with a default, so a row names it only when it expects a login request.
  bool logsIn = false;
  friend void PrintTo(const MockCase& c, std::ostream* os) { *os << c.name; }
};

// Holds no state; each test builds its own site and sandbox, so request counts and files never
// carry over from one row to the next.
class DownloadMockTest : public ::testing::TestWithParam<MockCase> {};

// Mock mode does all the work but the download: the episode is found, the stream measured
// (one HEAD per segment), and no segment is fetched and no file written.
TEST_P(DownloadMockTest, FindsMeasuresAndWritesNothing) {
  const MockCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  std::vector<std::string> args{"download", "-mock"};
  // The row's own arguments follow -mock, so its flags still stand before the positional
  // arguments.
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = site.Run(box, args);

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Puts a backslash before each character that has a meaning in a regular expression, so the head
  // matches literally: "[SD][sub]" becomes "\[SD\]\[sub\]" and "1.5" becomes "1\.5". In the
  // replacement text "$&" stands for the matched character. Only the duration at the end is left
  // to a real pattern.
  const std::regex want(std::regex_replace(c.head, std::regex(R"([.*+?^${}()|\[\]\\])"), R"(\$&)") +
                        "Received mock flag, not downloading\\.\\.\\.\n\nDownloaded 0 B in (" +
                        kDurationPattern + ")\n");
  // regex_match must cover the whole output, so an extra line before, between or after the
  // expected ones fails the test.
  EXPECT_TRUE(std::regex_match(run.out, want)) << run.out;

  // The printed text can't always tell which stream was chosen: bitrate_given prints the same head
  // as episode_url, though one asks for 750 and the other gets 1500. The requests counted below
  // are what tells them apart.
  const DemoStream stream = ReadDemoStream(kStreamDir, c.video, c.bitrate);
  EXPECT_EQ(site.Gets(stream.playlistPath), 1);
  for (const std::string& path : stream.segmentPaths) {
    EXPECT_EQ(site.Heads(path), 1) << path;
    EXPECT_EQ(site.Gets(path), 0) << path;
  }
  // The count must be exact in both directions: one login for the row with an email and a
  // password, and none for the row that gives a password alone.
  EXPECT_EQ(site.server.Count("POST", "/login"), c.logsIn ? 1 : 0);
  EXPECT_THAT(Sandbox::Files(box.work()), ::testing::IsEmpty());
  EXPECT_THAT(Sandbox::Files(box.partDir()), ::testing::IsEmpty());
}

// Rows without a language or bitrate flag pin the defaults, sub and 1500. The name rows show which
// characters are dropped: "Who? Me: Part 1/2" loses "?", ":" and "/" and is saved as "Who Me Part
// 12", while the heading keeps the full title. For a given name, "../my show/ep:1*" loses both
// slashes, the colon and the star and ends as "..my showep1". The printed name has no extension.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadMockTest,
    ::testing::Values(MockCase{"episode_url",
                               {episodeUrl("demo-show", "first-light")},
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: s1e1 - First Light [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"episode_url_ignores_a_second_argument",
                               {episodeUrl("demo-show", "first-light"), "spring-tide"},
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: s1e1 - First Light [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"show_id_and_number",
                               {"4242", "2"},
                               "Downloading Who? Me: Part 1/2 Season - 1 Episode 2\n"
                               "Saving to: s1e2 - Who Me Part 12 [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"numbers_with_sign_and_leading_zeros",
                               {"+04242", "002"},
                               "Downloading Who? Me: Part 1/2 Season - 1 Episode 2\n"
                               "Saving to: s1e2 - Who Me Part 12 [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"show_slug_and_number",
                               {"demo-show", "5"},
                               "Downloading Half Tide Season - 2 Episode 1.5\n"
                               "Saving to: s2e1.5 - Half Tide [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"show_slug_and_episode_slug",
                               {"demo-show", "spring-tide"},
                               "Downloading Spring Tide Season - 2 Episode 2\n"
                               "Saving to: s2e2 - Spring Tide [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"dub",
                               {"-language", "dub", "demo-show", "1"},
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: s1e1 - First Light [SD][dub]\n\n",
                               kDemoDubVideo,
                               1500},
                      MockCase{"only_dub_offered",
                               {"-language=dub", "odd-show", "dub-only"},
                               "Downloading Dub Only Season - 1 Episode 1\n"
                               "Saving to: s1e1 - Dub Only [SD][dub]\n\n",
                               kDemoDubVideo,
                               1500},
                      MockCase{"dub_unavailable_falls_back_to_sub",
                               {"-language=dub", "demo-show", "fog-bank"},
                               "Language mode - dub - is unavailable; defaulting to sub\n"
                               "Downloading Fog Bank Season - 2 Episode 1\n"
                               "Saving to: s2e1 - Fog Bank [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"unknown_language_falls_back_to_sub",
                               {"-language=jp", "demo-show", "1"},
                               "Received unknown language mode; defaulting to sub\n"
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: s1e1 - First Light [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"language_compared_exactly",
                               {"-language=Dub", "demo-show", "1"},
                               "Received unknown language mode; defaulting to sub\n"
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: s1e1 - First Light [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"bitrate_given",
                               {"-bitrate=750", "demo-show", "1"},
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: s1e1 - First Light [SD][sub]\n\n",
                               kDemoSubVideo,
                               750},
                      MockCase{"given_name_loses_path_characters",
                               {"-out", "../my show/ep:1*", "demo-show", "1"},
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: ..my showep1\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"given_name_of_removed_characters_only",
                               {"-out", "/:*?", "demo-show", "1"},
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: \n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"login",
                               {"-email", "demo@example.com", "-password", "demo-password",
                                "demo-show", "1"},
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: s1e1 - First Light [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500,
                               true},
                      MockCase{"password_without_email_is_ignored",
                               {"-password", "demo-password", "demo-show", "1"},
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: s1e1 - First Light [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500}),
    ::testing::PrintToStringParamName());

// ---- every way the command ends early -------------------------------------------------------

struct FailureCase {
  // Used as the test's name, under the same limits as in MockCase. The rows fill this struct with
  // designated initializers, which must follow the order of declaration; a field left out keeps
  // the default given here.
  const char* name;
  std::vector<std::string> args{};  // after "download"
  int status = 0;
  std::string fatal{};  // the fatal line's message; empty: the download usage instead
  // The whole of standard output, compared exactly; with the default a row claims that nothing was
  // printed there before the run ended.
  std::string out{};
  bool contacts = true;  // whether the service or the CDN hears of it at all
  friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// Stateless like the mock fixture: site and sandbox belong to the test body.
class DownloadFailureTest : public ::testing::TestWithParam<FailureCase> {};

// The checks are all EXPECT, so one failing row reports its status, both output streams, its
// requests and its files together. A wrong message is easier to understand when the status beside
// it is known.
TEST_P(DownloadFailureTest, EndsWithItsMessageAndStatus) {
  const FailureCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  std::vector<std::string> args{"download"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = site.Run(box, args);

  // In the table the two kinds of ending keep to their own status: rows that expect the usage have
  // 2, rows that expect a fatal message have 1. A new row should say which kind it is through both
  // fields.
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
  if (c.fatal.empty()) {
    EXPECT_EQ(run.err, downloadUsage());
  } else {
    // FatalMessage gives an optional, so output without a fatal line compares unequal to the
    // expected message and fails here; nothing is dereferenced.
    EXPECT_EQ(FatalMessage(run.err), c.fatal) << run.err;
  }
  // Only the claim of no contact is checked. A row left at the default says nothing about how many
  // requests were made, so it can't prove that the service was reached.
  if (!c.contacts) {
    EXPECT_THAT(site.server.Requests(), ::testing::IsEmpty());
  }
  // No early ending may leave an output file behind, not even an empty one.
  EXPECT_THAT(Sandbox::Files(box.work()), ::testing::IsEmpty());
}

// Rows with contacts set to false must be refused from the arguments alone; the others get as far
// as the service or the CDN. The same mistake can end differently by how the show is given:
// episode 7 of "4242" prints the usage with status 2, but episode 7 of "demo-show" gives "get
// episode: Not found" with status 1. The number 2147483648 is one more than the largest signed
// 32-bit value, 2147483647. For no_scheme_separator, withScheme leaves "://host", substr(3) leaves
// "host", and the argument becomes "http:/host/shows/demo-show".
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
                    .args = {withScheme("HTTP", episodeUrl("demo-show", "first-light"))},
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
                    .args = {withScheme("https", episodeUrl("demo-show", "first-light"))},
                    .status = 1,
                    .fatal = "get episode from url: Url not supported: " +
                             withScheme("https", episodeUrl("demo-show", "first-light")),
                    .contacts = false},
        FailureCase{.name = "url_of_no_episode",
                    .args = {episodeUrl("demo-show", "no-such-episode")},
                    .status = 1,
                    .fatal = "get episode from url: playersData: got status code 404 from " +
                             episodeUrl("demo-show", "no-such-episode")},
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
                    .fatal = "Output name is too long: 300 bytes, at most 233",
                    .contacts = false},
        FailureCase{.name = "mock_still_measures",
                    .args = {"-mock", "odd-show", "unmeasurable"},
                    .status = 1,
                    .fatal = "get total size: parsing \"\": invalid syntax"}),
    ::testing::PrintToStringParamName());

// ---- real downloads ----------------------------------------------------------------------------

const std::string kFirstLight = "s1e1 - First Light [SD][sub]";

// The lines a terminal shows after a successful download of size bytes.
void expectDownloadedOutput(const std::string& out, const std::string& name, int64_t size) {
  // The heading expected below is fixed to First Light, so this helper serves only runs of that
  // episode. The name is given without its extension, as the program prints it.
  const std::vector<std::string> lines = TerminalLines(out);
  // Guards the indexing below. A fatal assertion leaves only this helper, not the test that called
  // it, so the caller goes on with its own checks after a failure here.
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[0], "Downloading First Light Season - 1 Episode 1");
  EXPECT_EQ(lines[1], "Saving to: " + name);
  EXPECT_EQ(lines[2], "");
  // Finished: full bar, every byte counted once, a rate.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(100\.00% \[={29}>\] )" + Thousands(size) +
                                                    R"( +\d+(\.\d)? [kMGT]?B/s)")))
      << lines[3];
  EXPECT_EQ(lines[4], "");
  // The raw string ends with an open parenthesis that the final ")" closes, making one group
  // around the duration pattern. The amount here is rounded and carries a unit, so it isn't tied
  // to the size; the exact byte count is checked in the progress line above.
  EXPECT_TRUE(std::regex_match(
      lines[5], std::regex(R"(Downloaded \d+(\.\d)? [kMG]?B in ()" + kDurationPattern + ")")))
      << lines[5];
  EXPECT_THAT(out, HasSubstr("\r"));  // the line is redrawn in place
}

// With four workers the segments may finish in any order, so comparing the output with the
// segments joined in playlist order shows that it is assembled by position, not by arrival.
TEST(DownloadRun, FourThreadsSaveTheSegmentsInOrder) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  // One segment at least for each of the four workers; with fewer, the run would not keep them all
  // busy.
  ASSERT_GE(stream.segments.size(), 4u);

  const ProcessResult run = site.Run(box, {"download", "-threads", "4", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  // Progress and headings belong on standard output, so a successful run must leave standard error
  // empty.
  EXPECT_EQ(run.err, "");
  expectDownloadedOutput(run.out, kFirstLight, stream.TotalSize());
  // An exact list: besides the finished video no temporary or part file may lie in the working
  // directory.
  EXPECT_THAT(Sandbox::Files(box.work()), ::testing::ElementsAre(kFirstLight + ".mp4.ts"));
  // Compared inside EXPECT_TRUE on purpose of size: EXPECT_EQ would print both videos byte by byte
  // on a mismatch.
  EXPECT_TRUE(readFile(box.work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  for (const std::string& path : stream.segmentPaths) {
    EXPECT_EQ(site.Heads(path), 1) << path;  // measured once
    EXPECT_EQ(site.Gets(path), 1) << path;   // fetched once
  }
  // The parts, their record and the lock all live in this directory, so an empty listing means
  // that a successful run removed every one of them.
  EXPECT_THAT(Sandbox::Files(box.partDir()), ::testing::IsEmpty());
}

// Parts an earlier run left: complete ones are taken after one HEAD and no GET, a short one is
// fetched again, a missing one fetched.
TEST(DownloadRun, ReusesCompletePartsOfAnEarlierRun) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const std::size_t count = stream.segments.size();
  // Four segments keep the cases apart: with exactly four, part 1 is short, part 3 is missing, and
  // parts 0 and 2 are complete, so there is more than one part to reuse.
  ASSERT_GE(count, 4u);
  const std::size_t shortPart = 1;
  const std::size_t missingPart = count - 1;
  // As the program makes it: its parts are nobody else's business.
  fs::create_directories(box.partDir());
  // Replaces the mode that create_directories left, which depends on the umask, with access for
  // the owner alone.
  fs::permissions(box.partDir(), fs::perms::owner_all);
  // Only part files are written, without the ".parts" record that a real run keeps. The program
  // therefore has nothing but a part's length to judge it by here.
  for (std::size_t i = 0; i < count; ++i) {
    if (i == missingPart) continue;
    std::string bytes = stream.segments[i];
    // Cuts the bytes to half, so the content is right as far as it goes and only the length gives
    // the part away.
    if (i == shortPart) bytes.resize(bytes.size() / 2);
    // The number at the end is the segment's position counted from zero, the same index that
    // stream.segments uses.
    writeFile(box.partDir() / (kFirstLight + ".mp4.ts.part" + std::to_string(i)), bytes);
  }

  const ProcessResult run = site.Run(box, {"download", "-threads", "2", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  expectDownloadedOutput(run.out, kFirstLight, stream.TotalSize());
  EXPECT_TRUE(readFile(box.work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& path = stream.segmentPaths[i];
    const bool reused = i != shortPart && i != missingPart;
    // One HEAD measures the stream, and that length decides whether a part is complete.
    EXPECT_EQ(site.Heads(path), 1) << path;
    // The counts and the comparison of the output belong together: the output alone would also be
    // right if every part were fetched again.
    EXPECT_EQ(site.Gets(path), reused ? 0 : 1) << path;
  }
  EXPECT_THAT(Sandbox::Files(box.partDir()), ::testing::IsEmpty());
}

// Killed in the middle of a download, the program leaves its parts; the next run takes the
// complete ones and finishes the file.
TEST(DownloadRun, KilledRunIsFinishedByTheNextOne) {
  // The first run talks to a slowed copy of the scenario, the second to a fresh site at normal
  // speed. The delay on each segment is what makes the middle of the download wide enough to hit.
  DemoScenario slow = E2eScenario();
  slow.segmentDelay = std::chrono::milliseconds(400);
  DemoSite slowSite(slow);
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  // One worker: once the first part is complete the rest of the run is seconds away, so the
  // kill surely lands in the middle.
  const std::vector<std::string> killedArgs{"download", "-threads", "1", "demo-show", "1"};
  const auto partPath = [&](std::size_t i) {
    return box.partDir() / (kFirstLight + ".mp4.ts.part" + std::to_string(i));
  };
  // What the run has recorded as complete: a part whose last byte is written but that is not
  // recorded yet counts as missing.
  const fs::path record = box.partDir() / (kFirstLight + ".mp4.ts.parts");
  // Counts a part only if it is recorded and its file has the full length. The overload of
  // file_size with an error code doesn't throw: for a missing file it returns the largest
  // uintmax_t, which equals no segment's size, so the part is left out. The disk is read again on
  // each call, which lets the loop below poll it.
  const auto completeParts = [&] {
    std::vector<std::size_t> complete;
    for (std::size_t index : RecordedParts(record)) {
      std::error_code error;
      if (fs::file_size(partPath(index), error) == stream.segments[index].size()) {
        complete.push_back(index);
      }
    }
    return complete;
  };

  {
    ChildProcess child(BRELVANTIS_BIN, killedArgs, slowSite.Options(box), box.root.string());
    // Wait for the first finished part; the deadline only guards against a hung run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Ends in one of three ways, and the two bad ones are caught later. If the program exits by
    // itself, it wasn't ended by SIGKILL and the check of termSignal fails; if the deadline
    // passes, the kill works but leftOver is empty and its assertion fails.
    while (completeParts().empty() && child.Running() &&
           std::chrono::steady_clock::now() < deadline) {
      // Five milliseconds is short beside the 400 of one segment, so the kill follows the first
      // finished part long before the next is due.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGKILL can't be caught, so the program gets no chance to tidy up; the next run must cope
    // with whatever was on disk at that instant.
    child.Kill(SIGKILL);
    const ProcessResult killed = child.Wait();
    ASSERT_EQ(killed.termSignal, SIGKILL) << killed.out << killed.err;
  }
  // Asked again after the process has ended, because another part may have been completed between
  // the last poll and the kill. From here on the list can't change until the next run.
  const std::vector<std::size_t> leftOver = completeParts();
  // This and the next check keep the test meaningful: with no part left there is nothing to reuse,
  // and with all of them left there is nothing to fetch.
  ASSERT_FALSE(leftOver.empty());
  ASSERT_LT(leftOver.size(), stream.segments.size());
  // The output may not appear under its final name, or in any other form, in the working directory
  // before the download is complete.
  EXPECT_THAT(Sandbox::Files(box.work()), ::testing::IsEmpty());

  // A new site for the second run, so the counts below cover its requests alone and not those of
  // the killed run.
  DemoSite site;
  // Four threads instead of one: the parts must be usable whatever number of workers left them.
  // The killed run couldn't release its lock itself, so success here also shows that this doesn't
  // block the next run.
  const ProcessResult run = site.Run(box, {"download", "-threads", "4", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  expectDownloadedOutput(run.out, kFirstLight, stream.TotalSize());
  EXPECT_TRUE(readFile(box.work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  for (std::size_t i : leftOver) EXPECT_EQ(site.Gets(stream.segmentPaths[i]), 0) << i;
  // The total closes the gap left by the line above: if two of six segments were left over,
  // exactly four GETs are allowed, so no missing segment is fetched twice.
  EXPECT_EQ(site.SegmentGets(stream), static_cast<int>(stream.segments.size() - leftOver.size()));
  EXPECT_THAT(Sandbox::Files(box.partDir()), ::testing::IsEmpty());
}

struct InterruptCase {
  const char* name;
  // Sent to the program, and also expected back as the signal that ended it.
  int signal;
  friend void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }
};

// No shared state; the parameter alone decides which signal a test sends.
class InterruptedDownload : public ::testing::TestWithParam<InterruptCase> {};

// Ctrl-C or a polite kill in the middle: the transfers stop, the recorded parts stay, one
// line says where they are, and the run ends as killed by that signal, as a shell expects.
// The next run fetches only what was not recorded as finished.
TEST_P(InterruptedDownload, SaysWhereThePartsAreAndTheNextRunResumes) {
  const InterruptCase& c = GetParam();
  DemoScenario slow = E2eScenario();
  slow.segmentDelay = std::chrono::milliseconds(400);
  DemoSite slowSite(slow);
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  // Used unchanged for both runs, because the message printed on interruption promises that the
  // same command resumes the download.
  const std::vector<std::string> args{"download", "-threads", "2", "demo-show", "1"};
  const fs::path record = box.partDir() / (kFirstLight + ".mp4.ts.parts");
  // Reads the record anew on each call: first to poll the running program, then, once it has
  // ended, for the final list. Unlike the killed run's test it doesn't look at file sizes here;
  // the parts' bytes are compared further down.
  const auto recorded = [&] { return RecordedParts(record); };

  // Declared outside the block so that the result outlives the child process, which is gone before
  // the second run starts.
  ProcessResult stopped;
  {
    ChildProcess child(BRELVANTIS_BIN, args, slowSite.Options(box), box.root.string());
    // Wait for the first finished part; the deadline only guards against a hung run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // If the program ends early or the deadline passes, the loop just stops; the checks on
    // termSignal and on the finished parts then fail.
    while (recorded().empty() && child.Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.Kill(c.signal);
    stopped = child.Wait();
  }

  // The program does its work on the signal and must still end by it. Exiting normally with a
  // status such as 130 for SIGINT would leave no terminating signal and fail here.
  ASSERT_EQ(stopped.termSignal, c.signal) << stopped.out << stopped.err;
  EXPECT_EQ(FatalMessage(stopped.err), "download interrupted: its finished parts are in " +
                                           box.partDir().string() +
                                           "; run the same command again to resume")
      << stopped.err;
  // The progress line is ended, as for any failed download.
  const std::vector<std::string> lines = TerminalLines(stopped.out);
  // Two lines fewer than a successful download: the headings, a blank line and the progress line
  // are there, but not the closing blank line and the summary.
  ASSERT_EQ(lines.size(), 4u) << stopped.out;
  EXPECT_EQ(lines[0], "Downloading First Light Season - 1 Episode 1");
  EXPECT_EQ(lines[1], "Saving to: " + kFirstLight);
  // The progress line is redrawn in place, so without a final newline the shell's prompt would
  // land on top of it.
  EXPECT_TRUE(stopped.out.ends_with("\n")) << stopped.out;
  EXPECT_THAT(Sandbox::Files(box.work()), ::testing::IsEmpty());

  // Read only after Wait, so it also includes parts that were recorded while the program was
  // stopping.
  const std::vector<std::size_t> finished = recorded();
  ASSERT_FALSE(finished.empty());
  ASSERT_LT(finished.size(), stream.segments.size());
  // A part that is recorded must be whole, byte for byte, even though other transfers were cut off
  // around it. Part files that aren't in the record are not judged here; the program may leave
  // them incomplete.
  for (std::size_t i : finished) {
    const fs::path part = box.partDir() / (kFirstLight + ".mp4.ts.part" + std::to_string(i));
    EXPECT_EQ(readFile(part), stream.segments[i]) << i;
  }

  DemoSite site;
  const ProcessResult rerun = site.Run(box, args);

  ASSERT_EQ(rerun.status, 0) << rerun.err;
  // Resuming is an ordinary success: the leftovers must not cause a warning.
  EXPECT_EQ(rerun.err, "");
  expectDownloadedOutput(rerun.out, kFirstLight, stream.TotalSize());
  EXPECT_TRUE(readFile(box.work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  for (std::size_t i : finished) EXPECT_EQ(site.Gets(stream.segmentPaths[i]), 0) << i;
  // Fails if the second run fetched a recorded part again or any other part more than once; the
  // comparison of the output above shows that none was left out.
  EXPECT_EQ(site.SegmentGets(stream), static_cast<int>(stream.segments.size() - finished.size()));
  EXPECT_THAT(Sandbox::Files(box.partDir()), ::testing::IsEmpty());
}

// Both signals must meet the same expectations. The names given here end up as the suffix of each
// test's name.
INSTANTIATE_TEST_SUITE_P(DownloadRun, InterruptedDownload,
                         ::testing::Values(InterruptCase{"sigint", SIGINT},
                                           InterruptCase{"sigterm", SIGTERM}),
                         ::testing::PrintToStringParamName());

struct SegmentFailureCase {
  const char* name;
  std::string episode;  // of the odd show
  // Kept as text because it is only pasted into the expected heading and file name.
  std::string number;
  std::string title;
  // The complete message of the fatal line, with the fragment's index counted from zero: "fragment
  // 1" is the second segment, whose part file ends in "part1".
  std::string fatal;
  friend void PrintTo(const SegmentFailureCase& c, std::ostream* os) { *os << c.name; }
};

// Carries only the parameter; the earlier output each test needs is written in its body.
class SegmentFailure : public ::testing::TestWithParam<SegmentFailureCase> {};

// A failed segment ends the progress line, then the run; an output of that name from before
// stays as it was, and the parts finished before stay for the next run.
TEST_P(SegmentFailure, EndsTheRunAndKeepsTheEarlierOutput) {
  const SegmentFailureCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  // Rebuilds the name the program derives by itself, since no -out is given: for the first row
  // "s1e5 - Broken Segment [SD][sub]". If the two differed, the earlier output would not be in the
  // way and the test would prove little.
  const std::string name = "s1e" + c.number + " - " + c.title + " [SD][sub]";
  writeFile(box.work() / (name + ".mp4.ts"), "an earlier output");

  const ProcessResult run = site.Run(box, {"download", "odd-show", c.episode});

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err), c.fatal) << run.err;
  // Everything before the progress line, including the blank line, must be printed exactly as for
  // a download that succeeds.
  const std::string head = "Downloading " + c.title + " Season - 1 Episode " + c.number +
                           "\nSaving to: " + name + "\n\n";
  ASSERT_TRUE(run.out.starts_with(head)) << run.out;
  ASSERT_TRUE(run.out.ends_with("\n")) << run.out;
  const std::vector<std::string> lines = TerminalLines(run.out);
  // The summary must be missing after a failure, so there are four lines where a finished download
  // has six.
  ASSERT_EQ(lines.size(), 4u) << run.out;
  // How far the run got before it failed isn't fixed, so the pattern accepts any percentage, bar
  // and rate, with spaces in front for padding.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"( *\d+\.\d\d% \[.*\] .*B/s)"))) << lines[3];
  EXPECT_THAT(Sandbox::Files(box.work()), ::testing::ElementsAre(name + ".mp4.ts"));
  // The old bytes must survive, which rules out opening or truncating the output before all parts
  // are there.
  EXPECT_EQ(readFile(box.work() / (name + ".mp4.ts")), "an earlier output");
  EXPECT_THAT(Sandbox::Files(box.partDir()), ::testing::Contains(name + ".mp4.ts.part0"));
  // The failed segment must not lie under its final part name. In the "short" row 2500 of 5000
  // bytes did arrive; kept as part1, they could be mistaken for a part that is merely waiting to
  // be joined.
  EXPECT_THAT(Sandbox::Files(box.partDir()),
              ::testing::Not(::testing::Contains(name + ".mp4.ts.part1")));
}

// The two rows fail in different places: one through the status of the reply, the other only
// through the count of bytes received, since that reply carries no length of its own.
INSTANTIATE_TEST_SUITE_P(
    DownloadRun, SegmentFailure,
    ::testing::Values(SegmentFailureCase{"error_status", "broken-segment", "5", "Broken Segment",
                                         "download: fragment 1: got status code 500"},
                      // No length and a closed connection: the reply looks whole, but is not.
                      SegmentFailureCase{"short", "short-segment", "6", "Short Segment",
                                         "download: fragment 1: got 2500 bytes, want 5000"}),
    ::testing::PrintToStringParamName());

// One run per output name: a second run for the same name stops at once and touches nothing,
// and the first one still finishes.
TEST(DownloadRun, ASecondRunForTheSameNameStopsAtOnce) {
  // The first run has to stay busy while the second one starts and gives up, hence the delay on
  // each segment and a single worker.
  DemoScenario slow = E2eScenario();
  slow.segmentDelay = std::chrono::milliseconds(300);
  DemoSite site(slow);
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const fs::path lock = box.partDir() / (kFirstLight + ".mp4.ts.lock");
  ChildProcess first(BRELVANTIS_BIN, {"download", "-threads", "1", "demo-show", "1"},
                     site.Options(box), box.root.string());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The lock's appearance marks the moment from which a second run must be refused; starting it
  // earlier would make the outcome a race between the two.
  while (!fs::exists(lock) && first.Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fs::exists(lock));
  const std::vector<std::string> partsBefore = Sandbox::Files(box.partDir());

  // Run against the same site as the first, so both share one set of request counts; the check on
  // SegmentGets below depends on that. The different thread count must make no difference to the
  // refusal.
  const ProcessResult second = site.Run(box, {"download", "-threads", "4", "demo-show", "1"});

  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(FatalMessage(second.err), "download: another run is already downloading \"" +
                                          kFirstLight + ".mp4.ts\"; wait for it to end")
      << second.err;
  // Waited for only after the second run has ended, so the first one's success covers the time
  // during which the second was started and refused.
  const ProcessResult done = first.Wait();
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(readFile(box.work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  EXPECT_EQ(site.SegmentGets(stream), static_cast<int>(stream.segments.size()))
      << "the second run fetched nothing";
  // Also shows that the lock is gone once its owner has finished, so the name is free for a later
  // run.
  EXPECT_THAT(Sandbox::Files(box.partDir()), ::testing::IsEmpty());
}

// Sub and dub saved under one name: the parts of an interrupted sub run are never mixed into
// the dub video, though they have the same names and sizes.
TEST(DownloadRun, PartsOfAnotherVideoUnderTheSameNameAreNotReused) {
  DemoScenario slow = E2eScenario();
  slow.segmentDelay = std::chrono::milliseconds(300);
  Sandbox box;
  // The name comes from -out. Without it the two videos would be kept apart by "[sub]" and "[dub]"
  // in their names, and the clash tested here could not occur.
  const fs::path record = box.partDir() / "episode.mp4.ts.parts";
  {
    // Declared before the child, so it is destroyed after it: the site is still there for as long
    // as the program may send requests.
    DemoSite slowSite(slow);
    ChildProcess child(BRELVANTIS_BIN,
                       {"download", "-threads", "1", "-out", "episode", "demo-show", "1"},
                       slowSite.Options(box), box.root.string());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(record) && child.Running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    child.Kill(SIGKILL);
    child.Wait();
  }
  // Without a record from the first run there would be nothing for the second to tell apart, and
  // the test would pass without proving anything.
  ASSERT_TRUE(fs::exists(record));

  DemoSite site;
  // The same output name with the other language. Since parts of both have equal names and
  // lengths, length alone can't tell the program that they are foreign.
  const ProcessResult run =
      site.Run(box, {"download", "-language", "dub", "-out", "episode", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  const DemoStream dub = ReadDemoStream(kStreamDir, kDemoDubVideo, 1500);
  EXPECT_TRUE(readFile(box.work() / "episode.mp4.ts") == dub.Joined());
  // Each dub segment must be fetched; a lower count would mean that a part of the sub video was
  // taken for one of the dub.
  EXPECT_EQ(site.SegmentGets(dub), static_cast<int>(dub.segments.size()));
}

// Text from the service never reaches the terminal as a command, and never a file name.
TEST(DownloadRun, ControlCharactersInATitleAreShownAsStandIns) {
  DemoSite site;
  Sandbox box;
  const ProcessResult run = site.Run(box, {"download", "odd-show", "control-title"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each control character is shown as the three bytes EF BF BD, the UTF-8 form of U+FFFD, while
  // the tab is kept. When editing these literals, mind that a hex escape takes in all hex digits
  // after it: a letter from a to f right behind "\xBD" would become part of the escape.
  const std::string shown =
      "Bell\xEF\xBF\xBD \xEF\xBF\xBD]0;pwned\xEF\xBF\xBDRed\xEF\xBF\xBD[31m Tab\tC1\xEF\xBF\xBD.";
  EXPECT_TRUE(run.out.starts_with("Downloading " + shown + " Season - 1 Episode 9\n")) << run.out;
  // In the file name the control characters are dropped with nothing in their place, and so is the
  // tab that the heading keeps: "Tab\tC1" becomes "TabC1". The printable rest, such as "[31m",
  // stays.
  const std::string name = "s1e9 - Bell ]0;pwnedRed[31m TabC1. [SD][sub]";
  EXPECT_THAT(run.out, HasSubstr("Saving to: " + name + "\n"));
  EXPECT_THAT(Sandbox::Files(box.work()), ::testing::ElementsAre(name + ".mp4.ts"));
}

// A title too long for a file name is shortened, at a character boundary, so that the output
// and every part fit; the season, episode, quality and language stay.
TEST(DownloadRun, ALongTitleIsShortenedToFit) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  const ProcessResult run = site.Run(box, {"download", "odd-show", "long-title"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> files = Sandbox::Files(box.work());
  // Fatal, because the next line takes the first entry and would read past the end of an empty
  // list.
  ASSERT_EQ(files.size(), 1u);
  const std::string& name = files[0];
  EXPECT_TRUE(name.starts_with("s1e10 - \xc3\xa9\xc3\xa9")) << name;
  // The two bytes C3 A9 are one whole "é". Finding them right before the quality tag shows that
  // the cut didn't split a character in half.
  EXPECT_TRUE(name.ends_with("\xc3\xa9 [SD][sub].mp4.ts")) << name;
  // As long as the parts allow (233 bytes and ".mp4.ts"), less what a whole "é" needs.
  EXPECT_GE(name.size(), 232u + 7u) << name;
  EXPECT_LE(name.size(), 233u + 7u) << name;
  EXPECT_TRUE(readFile(box.work() / name) == stream.Joined());
}

// ---- a show whose pages answer only after a login -----------------------------------------

DemoScenario loginScenario() {
  DemoScenario scenario = E2eScenario();
  // Changes only this call's copy, so the other tests keep a site that answers without a login.
  scenario.requireLogin = true;
  return scenario;
}

TEST(DownloadLogin, LoginOpensThePagesForTheRestOfTheRun) {
  DemoSite site(loginScenario());
  Sandbox box;

  // Mock mode is enough here: it still visits the pages and measures the segments on the CDN, so
  // both kinds of request are there for the cookie checks.
  const ProcessResult run = site.Run(box, {"download", "-mock", "-email", "demo@example.com",
                                           "-password", "demo-password", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Saving to: " + kFirstLight + "\n"));
  const std::vector<SeenRequest> seen = site.server.Requests();
  // Must hold before front() is called, which has no defined result on an empty list.
  ASSERT_FALSE(seen.empty());
  // The login has to be the very first request, ahead of any page, or the pages would answer as
  // they do for a visitor.
  EXPECT_EQ(seen.front().method, "POST");
  EXPECT_EQ(seen.front().path, "/login");
  // Compares the decoded pairs in order, so an additional field, a renamed one or a changed order
  // fails as well.
  EXPECT_EQ(DecodeForm(seen.front().body),
            (std::vector<std::pair<std::string, std::string>>{
                {"email_field", "demo@example.com"}, {"password_field", "demo-password"}}));
  // The session must go with each episode page and must never go to the CDN, which is another
  // host. Requests that are neither, such as the login itself, are not checked.
  for (const SeenRequest& request : seen) {
    if (request.path.starts_with("/shows/demo-show/videos/")) {
      EXPECT_THAT(request.cookie, HasSubstr("session=replica-session")) << request.path;
    }
    if (request.host == kCdnHost) {
      EXPECT_EQ(request.cookie, "") << request.path;
    }
  }
}

TEST(DownloadLogin, WithoutLoginThePageHoldsNoPlayer) {
  DemoSite site(loginScenario());
  Sandbox box;

  const ProcessResult run = site.Run(box, {"download", "demo-show", "1"});

  EXPECT_EQ(run.status, 1);
  // The run fails while looking up the episode, before the heading is printed.
  EXPECT_EQ(run.out, "");
  const std::optional<std::string> fatal = FatalMessage(run.err);
  // Stops the test when there is no fatal line, since the optional is dereferenced below.
  ASSERT_TRUE(fatal.has_value()) << run.err;
  // The login form the page sends a visitor to holds no player: the error says so in our
  // words and names the page, not the JSON decoder's own text.
  EXPECT_EQ(*fatal, "get episode: playersData: no player data on " +
                        episodeUrl("demo-show", "first-light"));
}

}  // namespace
}  // namespace brelvantis::testing
