// SPDX-License-Identifier: MIT
// The download command's arguments and login, run as the built program against the demo show
// on the replica.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/download_fixture.h"
#include "support/child_process.h"

namespace brelvantis::testing {
namespace {

using ::testing::HasSubstr;

// ---- every argument form, language and bitrate rule and output name, in mock mode ----------

struct MockCase {
  // PrintTo hands this to PrintToStringParamName, so it becomes the suffix of the test's name.
  // googletest accepts only letters, digits and underscores there, and no two cases of one suite
  // may share a name.
  const char* name;
  std::vector<std::string> args;  // after "download -mock"
  // Plain text, not a pattern: the test escapes it before putting it into a regular expression, so
  // the brackets of "[SD][sub]" are written as they are. Notices about the language belong here
  // too, since they are expected on standard output.
  std::string head;               // standard output before the mock notice
  // Together with bitrate this picks the demo stream whose playlist and segment requests are
  // counted, so a run that chose another language or bitrate fails even if its text is right.
  std::string video;              // the stream that must have been measured
  int32_t bitrate;
  // The default lets a case without a login end at its bitrate; such a case also requires that
  // nothing was posted to /login.
  bool logsIn = false;
  friend void PrintTo(const MockCase& c, std::ostream* os) { *os << c.name; }
};

// Holds no state: each test builds its own site and sandbox, so request counts and files from one
// case cannot leak into the next.
class DownloadMockTest : public ::testing::TestWithParam<MockCase> {};

// Mock mode does all the work but the download: the episode is found, the stream measured
// (one HEAD per segment), and no segment is fetched and no file written.
TEST_P(DownloadMockTest, FindsMeasuresAndWritesNothing) {
  const MockCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  // The flag goes in ahead of the case's own arguments, so these cases say nothing about options
  // that come last; OptionsAfterTheArguments covers those.
  std::vector<std::string> args{"download", "-mock"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = site.Run(box, args);

  ASSERT_EQ(run.status, 0) << run.err;
  // Falling back to another language is a notice and not an error, so standard error stays empty
  // in those cases as well.
  EXPECT_EQ(run.err, "");
  // The inner replacement puts a backslash before each character that is special in a regular
  // expression: $& stands for the matched character, so "Who? Me" becomes "Who\? Me" and "[SD]"
  // becomes "\[SD\]". Only the duration is left as a real pattern, because it differs from run to
  // run.
  const std::regex want(std::regex_replace(c.head, std::regex(R"([.*+?^${}()|\[\]\\])"), R"(\$&)") +
                        "Received mock flag, not downloading\\.\\.\\.\n\nDownloaded 0 B in (" +
                        kDurationPattern + ")\n");
  // regex_match has to cover the whole output, so an extra line before, between or after the
  // expected ones fails the case.
  EXPECT_TRUE(std::regex_match(run.out, want)) << run.out;

  const DemoStream stream = ReadDemoStream(kStreamDir, c.video, c.bitrate);
  // One fetch exactly: the playlist is needed to learn the segments, and asking for it again would
  // be a second look at the same stream.
  EXPECT_EQ(site.Gets(stream.playlistPath), 1);
  for (const std::string& path : stream.segmentPaths) {
    EXPECT_EQ(site.Heads(path), 1) << path;
    EXPECT_EQ(site.Gets(path), 0) << path;
  }
  // The zero matters as much as the one: a password given without an email must not lead to a
  // login request.
  EXPECT_EQ(site.server.Count("POST", "/login"), c.logsIn ? 1 : 0);
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::IsEmpty());
  // Parts are kept apart from the working directory, so an empty working directory alone would not
  // show that no part was begun.
  EXPECT_THAT(Sandbox::Files(box.PartDir()), ::testing::IsEmpty());
}

// Some expected names need tracing. "Who? Me: Part 1/2" loses "?", ":" and "/" and becomes "Who Me
// Part 12". The given name "../my show/ep:1*" loses both slashes, the colon and the star but keeps
// dots and spaces, which leaves "..my showep1"; "/:*?" loses everything, and the run still
// succeeds with an empty name. "+04242" and "002" are read as the numbers 4242 and 2, so that case
// expects the same output as the one before it.
INSTANTIATE_TEST_SUITE_P(
    Download, DownloadMockTest,
    ::testing::Values(MockCase{"episode_url",
                               {EpisodeUrl("demo-show", "first-light")},
                               "Downloading First Light Season - 1 Episode 1\n"
                               "Saving to: s1e1 - First Light [SD][sub]\n\n",
                               kDemoSubVideo,
                               1500},
                      MockCase{"episode_url_ignores_a_second_argument",
                               {EpisodeUrl("demo-show", "first-light"), "spring-tide"},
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

// ---- options written after the arguments, each checked to have taken effect ---------------

struct LateOptionCase {
  const char* name;
  std::vector<std::string> args;  // after "download"
  // Checks what the run did; the run itself must have ended with status 0.
  std::function<void(const DemoSite&, const Sandbox&, const ProcessResult&)> check;
  // Without this googletest would print the case as raw bytes, and PrintToStringParamName could
  // not make a valid test name of that.
  friend void PrintTo(const LateOptionCase& c, std::ostream* os) { *os << c.name; }
};

// The cases share only the run and its exit status. What shows that an option was taken differs
// from option to option, so each case brings its own check.
class OptionsAfterTheArguments : public ::testing::TestWithParam<LateOptionCase> {};

TEST_P(OptionsAfterTheArguments, TakeEffect) {
  const LateOptionCase& c = GetParam();
  DemoSite site;
  Sandbox box;
  std::vector<std::string> args{"download"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = site.Run(box, args);

  // An ASSERT, so that a failed run stops here and the check can rely on status 0.
  ASSERT_EQ(run.status, 0) << run.err;
  c.check(site, box, run);
}

// What mock mode leaves: the notice, and no file.
void expectMocked(const Sandbox& box, const ProcessResult& run) {
  // Looks only for the notice, since the lines around it differ between the callers. Both
  // expectations are non-fatal, so the caller's own checks still run after a failure here.
  EXPECT_THAT(run.out, HasSubstr("Received mock flag, not downloading...\n"));
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::IsEmpty());
}

// The options ask for something other than the default, so that an ignored one shows: dub where
// sub is the default, 750 where 1500 is, a given name where one would be built.
INSTANTIATE_TEST_SUITE_P(
    Download, OptionsAfterTheArguments,
    ::testing::Values(
        LateOptionCase{
            "mock_and_language",
            {"demo-show", "6", "-language", "dub", "-mock"},
            [](const DemoSite& site, const Sandbox& box, const ProcessResult& run) {
              // Number 6 counts through the whole show and not within a season, which is why it
              // lands on season 2, episode 2.
              EXPECT_THAT(run.out, HasSubstr("Saving to: s2e2 - Spring Tide [SD][dub]\n"));
              expectMocked(box, run);
              // The name alone could say dub while the sub stream was used; the fetch of the dub
              // playlist shows which one was really taken.
              EXPECT_EQ(site.Gets(ReadDemoStream(kStreamDir, kDemoDubVideo, 1500).playlistPath), 1);
            }},
        LateOptionCase{
            "value_after_equals_and_two_dashes",
            {"demo-show", "1", "--bitrate=750", "--mock"},
            [](const DemoSite& site, const Sandbox& box, const ProcessResult& run) {
              expectMocked(box, run);
              // Only the playlist tells the bitrates apart: both are saved under the same
              // "[SD][sub]" name.
              EXPECT_EQ(site.Gets(ReadDemoStream(kStreamDir, kDemoSubVideo, 750).playlistPath), 1);
            }},
        LateOptionCase{"between_the_arguments",
                       {"demo-show", "-mock", "1", "-out", "-x"},
                       [](const DemoSite&, const Sandbox& box, const ProcessResult& run) {
                         // A value that begins with "-" is still the option's.
                         EXPECT_THAT(run.out, HasSubstr("Saving to: -x\n"));
                         expectMocked(box, run);
                       }},
        LateOptionCase{"quiet_and_threads",
                       {"demo-show", "1", "-threads=4", "-quiet"},
                       [](const DemoSite&, const Sandbox& box, const ProcessResult& run) {
                         // A carriage return would mean a progress line being redrawn, which
                         // -quiet has to suppress. The other lines are still printed.
                         EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
                         // This case is not mocked, so exactly one finished file has to be there
                         // and nothing else beside it.
                         EXPECT_THAT(Sandbox::Files(box.Work()),
                                     ::testing::ElementsAre(kFirstLight + ".mp4.ts"));
                       }},
        LateOptionCase{
            "login",
            {"demo-show", "1", "-mock", "-email", "demo@example.com", "-password", "demo-password"},
            [](const DemoSite& site, const Sandbox& box, const ProcessResult& run) {
              expectMocked(box, run);
              EXPECT_EQ(site.server.Count("POST", "/login"), 1);
            }},
        LateOptionCase{"season",
                       {"demo-show", "-season", "2", "-mock"},
                       [](const DemoSite&, const Sandbox&, const ProcessResult& run) {
                         // No episode is named, so the option selects the whole season. The three
                         // found are episodes 1, 1.5 and 2, the ones the mock cases above know as
                         // Fog Bank, Half Tide and Spring Tide.
                         EXPECT_TRUE(run.out.ends_with("Season 2: 3 found, 0 skipped, 0 failed\n"))
                             << run.out;
                       }},
        LateOptionCase{
            "undefined_option_stays_an_ignored_argument",
            {"demo-show", "1", "-x", "-mock"},
            [](const DemoSite&, const Sandbox& box, const ProcessResult& run) {
              // The episode line has to come first, so no complaint about -x may precede it.
              EXPECT_TRUE(run.out.starts_with("Downloading First Light Season - 1 Episode 1\n"))
                  << run.out;
              // The -mock behind the undefined -x still counts: an unknown option does not end the
              // reading of options.
              expectMocked(box, run);
            }},
        // After "--" nothing is an option: "-quiet" there is an argument, and ignored.
        LateOptionCase{"double_dash_ends_the_options",
                       {"demo-show", "-quiet", "--", "1", "-mock"},
                       [](const DemoSite& site, const Sandbox& box, const ProcessResult& run) {
                         // Here -quiet stands before "--" and therefore still works as an option.
                         EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
                         // The -mock stands behind "--", so it is one more argument: no notice
                         // appears, and the episode is really downloaded, as the next two checks
                         // show.
                         EXPECT_THAT(run.out, ::testing::Not(HasSubstr("mock")));
                         EXPECT_THAT(Sandbox::Files(box.Work()),
                                     ::testing::ElementsAre(kFirstLight + ".mp4.ts"));
                         // The total equals the number of segments, so a segment fetched twice
                         // would show up as one too many.
                         EXPECT_EQ(
                             site.SegmentGets(ReadDemoStream(kStreamDir, kDemoSubVideo, 1500)),
                             static_cast<int>(
                                 ReadDemoStream(kStreamDir, kDemoSubVideo, 1500).segments.size()));
                       }},
        LateOptionCase{"double_dash_first",
                       {"-mock", "--", "demo-show", "1", "-quiet"},
                       [](const DemoSite&, const Sandbox& box, const ProcessResult& run) {
                         EXPECT_THAT(run.out, HasSubstr("Saving to: " + kFirstLight + "\n"));
                         // The -mock stands before "--" and keeps its effect, although the
                         // arguments themselves come after it.
                         expectMocked(box, run);
                       }}),
    ::testing::PrintToStringParamName());

// -threads after the arguments: four segment requests are in flight at once.
TEST(OptionsAfterTheArgumentsThreads, TakeEffect) {
  DemoSite site;
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  // With fewer than four segments the wait below could not be met, however many threads the
  // program used.
  ASSERT_GE(stream.segmentPaths.size(), 4u);
  // Has to be done before the child starts. No held request is answered, so a program with fewer
  // threads would stop at fewer open requests and not reach four one after another.
  for (const std::string& path : stream.segmentPaths) site.server.Hold("GET", path);

  // Started without waiting for its end, unlike site.Run: with its segments held the program
  // cannot finish by itself.
  ChildProcess child(BRELVANTIS_BIN, {"download", "-quiet", "demo-show", "1", "-threads", "4"},
                     site.Options(box), box.root.string());
  // An EXPECT and not an ASSERT, so that a failure still goes on to end the child and release the
  // held requests.
  EXPECT_TRUE(site.server.WaitUntilHolding(4));
  child.Kill(SIGKILL);
  child.Wait();
  // Comes after the child is gone, so that no reply lets it go on to further segments.
  site.server.ReleaseHeld();
}

// ---- a show whose pages answer only after a login -----------------------------------------

DemoScenario loginScenario() {
  // Everything but the login rule is the usual scenario, so titles, slugs and stream constants
  // hold here too.
  DemoScenario scenario = E2eScenario();
  scenario.requireLogin = true;
  return scenario;
}

TEST(DownloadLogin, LoginOpensThePagesForTheRestOfTheRun) {
  DemoSite site(loginScenario());
  Sandbox box;

  const ProcessResult run = site.Run(box, {"download", "-mock", "-email", "demo@example.com",
                                           "-password", "demo-password", "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  // The name is built from the episode's page, so seeing it shows that the page was readable after
  // the login.
  EXPECT_THAT(run.out, HasSubstr("Saving to: " + kFirstLight + "\n"));
  const std::vector<SeenRequest> seen = site.server.Requests();
  // Guards the calls to front() below, which are undefined on an empty vector.
  ASSERT_FALSE(seen.empty());
  // The login has to be the very first request: a page asked for earlier would come back without
  // its player.
  EXPECT_EQ(seen.front().method, "POST");
  EXPECT_EQ(seen.front().path, "/login");
  // Compares an ordered list of pairs, so the field names, their order and the absence of further
  // fields are all fixed.
  EXPECT_EQ(DecodeForm(seen.front().body),
            (std::vector<std::pair<std::string, std::string>>{
                {"email_field", "demo@example.com"}, {"password_field", "demo-password"}}));
  for (const SeenRequest& request : seen) {
    if (request.path.starts_with("/shows/demo-show/videos/")) {
      // The session given at login has to be sent along with each page under the show's videos,
      // not just the first.
      EXPECT_THAT(request.cookie, HasSubstr("session=replica-session")) << request.path;
    }
    if (request.host == kCdnHost) {
      // The session belongs to the site; requests to the CDN's host must not carry it.
      EXPECT_EQ(request.cookie, "") << request.path;
    }
  }
}

TEST(DownloadLogin, WithoutLoginThePageHoldsNoPlayer) {
  DemoSite site(loginScenario());
  Sandbox box;

  const ProcessResult run = site.Run(box, {"download", "demo-show", "1"});

  EXPECT_EQ(run.status, 1);
  // The title and output name come from the page's data, so without a player not even the
  // "Downloading" line is printed.
  EXPECT_EQ(run.out, "");
  const std::optional<std::string> fatal = FatalMessage(run.err);
  // Stops before the optional is dereferenced when standard error holds no fatal line.
  ASSERT_TRUE(fatal.has_value()) << run.err;
  // The login form the page sends a visitor to holds no player: the error says so in our
  // words and names the page, not the JSON decoder's own text.
  EXPECT_EQ(*fatal, "get episode: playersData: no player data on " +
                        EpisodeUrl("demo-show", "first-light"));
}

}  // namespace
}  // namespace brelvantis::testing
