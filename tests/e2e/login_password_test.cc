// SPDX-License-Identifier: MIT
// Where the login's password comes from, run as the built program against a demo show whose
// pages answer only after a login: -password, the netrc file, the prompt on the terminal; and
// that the password is seen nowhere else, the process list included.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/demo_site.h"
#include "e2e/download_fixture.h"
#include "support/child_process.h"
#include "support/pseudo_terminal.h"

namespace brelvantis::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr const char* kEmail = "demo@example.com";
constexpr const char* kPassword = "demo-password";
constexpr const char* kMissingPassword = "Got `email` flag but missing `password` flag";

// The netrc machine of the web site: the base URL's host.
std::string siteHost() { return kBaseUrl.substr(kBaseUrl.find("://") + 3); }

std::string entry(const std::string& machine, const std::string& login,
                  const std::string& password) {
  return "machine " + machine + " login " + login + " password " + password + "\n";
}

DemoScenario loginScenario() {
  DemoScenario scenario = E2eScenario();
  scenario.requireLogin = true;
  return scenario;
}

void writeNetrc(const std::filesystem::path& path, const std::string& text, mode_t mode) {
  WriteFile(path, text);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The passwords of the login form posts the replica saw, in order.
std::vector<std::string> loginPasswords(const ReplicaServer& server) {
  std::vector<std::string> passwords;
  for (const SeenRequest& request : server.Requests()) {
    if (request.method != "POST" || request.path != "/login") continue;
    for (const auto& [name, value] : DecodeForm(request.body)) {
      if (name == "password_field") passwords.push_back(value);
    }
  }
  return passwords;
}

// Names of the files under dir, at any depth, whose bytes contain text.
std::vector<std::string> filesContaining(const std::filesystem::path& dir,
                                         const std::string& text) {
  std::vector<std::string> found;
  for (const auto& file : std::filesystem::recursive_directory_iterator(dir)) {
    if (file.is_regular_file() && ReadFile(file.path()).find(text) != std::string::npos) {
      found.push_back(file.path().string());
    }
  }
  return found;
}

// ---- the netrc file --------------------------------------------------------------------------

struct NetrcCase {
  const char* name;
  std::string home;                  // $HOME/.netrc; empty: none
  std::optional<std::string> netrc;  // a file named by $NETRC
  mode_t mode;                       // of both files
  std::vector<std::string> args;     // after "download -mock"
  int status;
  std::string fatal;                // "<netrc>" stands for the refused file's path
  std::vector<std::string> posted;  // the passwords the login form got
  friend void PrintTo(const NetrcCase& c, std::ostream* os) { *os << c.name; }
};

class DownloadNetrcTest : public ::testing::TestWithParam<NetrcCase> {};

TEST_P(DownloadNetrcTest, PasswordFromTheEntryOfTheSiteAndLogin) {
  const NetrcCase& c = GetParam();
  DemoSite site(loginScenario());
  Sandbox box;
  RunOptions options = site.Options(box);
  const std::filesystem::path homeFile = box.root / ".netrc";
  const std::filesystem::path variableFile = box.root / "elsewhere" / "my-netrc";
  if (!c.home.empty()) writeNetrc(homeFile, c.home, c.mode);
  if (c.netrc) {
    std::filesystem::create_directory(variableFile.parent_path());
    writeNetrc(variableFile, *c.netrc, c.mode);
    options.env.emplace_back("NETRC", variableFile.string());
  }
  std::vector<std::string> args = {"download", "-mock"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  const ProcessResult run = RunBrelvantis(args, options);

  EXPECT_EQ(run.status, c.status) << run.out << run.err;
  if (c.status == 0) {
    EXPECT_THAT(run.out, HasSubstr("Saving to: " + kFirstLight + "\n"));
    EXPECT_EQ(run.err, "");
  } else if (c.status == 2) {
    EXPECT_THAT(run.err, ::testing::StartsWith("Usage: brelvantis download"));
  } else {
    std::string fatal = c.fatal;
    if (const std::size_t at = fatal.find("<netrc>"); at != std::string::npos) {
      fatal.replace(at, 7, (c.netrc ? variableFile : homeFile).string());
    }
    EXPECT_EQ(FatalMessage(run.err), fatal) << run.err;
  }
  EXPECT_EQ(loginPasswords(site.server), c.posted);
  // No password found, or the file refused: the service has not been asked anything.
  if (c.status != 0 && c.posted.empty()) {
    EXPECT_THAT(site.server.Requests(), IsEmpty());
  }
}

const std::string kHost = siteHost();

const std::vector<std::string> kEmailOnly = {"-email", kEmail, "demo-show", "1"};
const std::string kRefused = "netrc: <netrc> is readable or writable by other users; not read";
const std::vector<std::string> kNone = {};

INSTANTIATE_TEST_SUITE_P(
    Download, DownloadNetrcTest,
    ::testing::Values(
        NetrcCase{"home_entry_logs_in",
                  entry(kHost, kEmail, kPassword),
                  std::nullopt,
                  0600,
                  kEmailOnly,
                  0,
                  "",
                  {kPassword}},
        NetrcCase{"entry_among_others",
                  "default login " + std::string(kEmail) + " password not-this\n" +
                      entry("cdn." + kHost, kEmail, "not-the-cdn") +
                      entry(kHost, "someone@example.com", "not-theirs") + "macdef init\n" +
                      entry(kHost, kEmail, "not-the-macro") + "\n" +
                      entry(kHost, kEmail, kPassword) + entry(kHost, kEmail, "not-the-second"),
                  std::nullopt,
                  0600,
                  kEmailOnly,
                  0,
                  "",
                  {kPassword}},
        NetrcCase{"another_logins_entry_not_used", entry(kHost, "someone@example.com", kPassword),
                  std::nullopt, 0600, kEmailOnly, 1, kMissingPassword, kNone},
        NetrcCase{"another_hosts_entry_not_used", entry("cdn." + kHost, kEmail, kPassword),
                  std::nullopt, 0600, kEmailOnly, 1, kMissingPassword, kNone},
        NetrcCase{"default_entry_not_used",
                  "default login " + std::string(kEmail) + " password " + kPassword, std::nullopt,
                  0600, kEmailOnly, 1, kMissingPassword, kNone},
        NetrcCase{"no_netrc_file", "", std::nullopt, 0600, kEmailOnly, 1, kMissingPassword, kNone},
        NetrcCase{"wrong_password_is_the_login_failure",
                  entry(kHost, kEmail, "wrong"),
                  std::nullopt,
                  0600,
                  kEmailOnly,
                  1,
                  "login: Login fail",
                  {"wrong"}},
        NetrcCase{"netrc_variable_over_home",
                  entry(kHost, kEmail, "wrong"),
                  entry(kHost, kEmail, kPassword),
                  0600,
                  kEmailOnly,
                  0,
                  "",
                  {kPassword}},
        NetrcCase{"group_readable_refused", entry(kHost, kEmail, kPassword), std::nullopt, 0640,
                  kEmailOnly, 1, kRefused, kNone},
        NetrcCase{"world_readable_refused", entry(kHost, kEmail, kPassword), std::nullopt, 0604,
                  kEmailOnly, 1, kRefused, kNone},
        NetrcCase{"group_writable_refused", entry(kHost, kEmail, kPassword), std::nullopt, 0620,
                  kEmailOnly, 1, kRefused, kNone},
        NetrcCase{"netrc_variable_file_refused", "", entry(kHost, kEmail, kPassword), 0644,
                  kEmailOnly, 1, kRefused, kNone},
        // The file is read only when a password is needed.
        NetrcCase{"password_given_file_not_read",
                  entry(kHost, kEmail, "wrong"),
                  std::nullopt,
                  0644,
                  {"-email", kEmail, "-password", kPassword, "demo-show", "1"},
                  0,
                  "",
                  {kPassword}},
        NetrcCase{"usage_error_before_the_file_is_read",
                  entry(kHost, kEmail, kPassword),
                  std::nullopt,
                  0644,
                  {"-email", kEmail, "demo-show"},
                  2,
                  "",
                  kNone}),
    ::testing::PrintToStringParamName());

// A whole download with the password from the netrc file leaves it in no file it writes.
TEST(DownloadNetrc, PasswordInNoFileTheRunWrites) {
  DemoSite site(loginScenario());
  Sandbox box;
  writeNetrc(box.root / ".netrc", entry(kHost, kEmail, kPassword), 0600);

  const ProcessResult run =
      site.Run(box, {"download", "-threads", "2", "-email", kEmail, "demo-show", "1"});

  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(loginPasswords(site.server), std::vector<std::string>{kPassword});
  EXPECT_THAT(run.out + run.err, Not(HasSubstr(kPassword)));
  EXPECT_THAT(Sandbox::Files(box.Work()), ::testing::ElementsAre(kFirstLight + ".mp4.ts"));
  EXPECT_THAT(filesContaining(box.Work(), kPassword), IsEmpty());
  EXPECT_THAT(filesContaining(box.Tmp(), kPassword), IsEmpty());
}

// ---- the prompt on the terminal --------------------------------------------------------------

// The program run with a pseudo-terminal as its controlling terminal, and standard input,
// output and error elsewhere (/dev/null and files), as when they are redirected.
class PromptRun {
 public:
  explicit PromptRun(DemoSite& site, const Sandbox& box, const std::vector<std::string>& args)
      : child_(BRELVANTIS_BIN, args, site.Options(box), box.root.string(),
               ChildProcess::Stdout::kFile, terminal_.Device()) {}

  PseudoTerminal& Terminal() { return terminal_; }
  ChildProcess& Child() { return child_; }

 private:
  PseudoTerminal terminal_;  // before the child, which is started on it
  ChildProcess child_;
};

const std::vector<std::string> kPromptArgs = {"download", "-mock",     "-email",
                                              kEmail,     "demo-show", "1"};
const std::string kPrompt = "Password for demo@example.com: ";

TEST(DownloadPrompt, TypedPasswordLogsInUnechoed) {
  DemoSite site(loginScenario());
  Sandbox box;
  PromptRun prompt(site, box, kPromptArgs);

  ASSERT_TRUE(prompt.Terminal().WaitFor(kPrompt)) << prompt.Terminal().Shown();
  prompt.Terminal().Type(std::string(kPassword) + "\n");
  const ProcessResult run = prompt.Child().Wait();

  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Saving to: " + kFirstLight + "\n"));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(loginPasswords(site.server), std::vector<std::string>{kPassword});
  // The prompt and the line end after the answer, and not one typed character.
  EXPECT_EQ(prompt.Terminal().Shown(), kPrompt + "\r\n");
  EXPECT_TRUE(prompt.Terminal().Echoes());
}

TEST(DownloadPrompt, EmptyAnswerIsTheMissingPasswordLine) {
  DemoSite site(loginScenario());
  Sandbox box;
  PromptRun prompt(site, box, kPromptArgs);

  ASSERT_TRUE(prompt.Terminal().WaitFor(kPrompt)) << prompt.Terminal().Shown();
  prompt.Terminal().Type("\n");
  const ProcessResult run = prompt.Child().Wait();

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err), kMissingPassword) << run.err;
  EXPECT_THAT(site.server.Requests(), IsEmpty());
}

// The netrc file comes first; a wrong password from it is the login's failure, with nothing
// asked after it.
TEST(DownloadPrompt, NetrcPasswordFirstAndNoPromptAfterItFails) {
  DemoSite site(loginScenario());
  Sandbox box;
  writeNetrc(box.root / ".netrc", entry(kHost, kEmail, "wrong"), 0600);
  PromptRun prompt(site, box, kPromptArgs);

  const ProcessResult run = prompt.Child().Wait();

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err), "login: Login fail") << run.err;
  EXPECT_EQ(loginPasswords(site.server), std::vector<std::string>{"wrong"});
  EXPECT_EQ(prompt.Terminal().Shown(), "");
}

// A refused netrc file ends the run before anything is asked.
TEST(DownloadPrompt, RefusedNetrcFileAsksNothing) {
  DemoSite site(loginScenario());
  Sandbox box;
  writeNetrc(box.root / ".netrc", entry(kHost, kEmail, kPassword), 0644);
  PromptRun prompt(site, box, kPromptArgs);

  const ProcessResult run = prompt.Child().Wait();

  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(FatalMessage(run.err).value_or(run.err), HasSubstr("not read"));
  EXPECT_EQ(prompt.Terminal().Shown(), "");
}

// Ctrl-C at the prompt ends the run as killed by it, and the terminal echoes again.
TEST(DownloadPrompt, InterruptGivesTheEchoBack) {
  DemoSite site(loginScenario());
  Sandbox box;
  PromptRun prompt(site, box, kPromptArgs);

  ASSERT_TRUE(prompt.Terminal().WaitFor(kPrompt)) << prompt.Terminal().Shown();
  EXPECT_FALSE(prompt.Terminal().Echoes());
  prompt.Terminal().Type("\x03");  // the terminal's interrupt character
  const ProcessResult run = prompt.Child().Wait();

  EXPECT_EQ(run.termSignal, SIGINT) << run.out << run.err;
  EXPECT_TRUE(prompt.Terminal().Echoes());
  EXPECT_THAT(site.server.Requests(), IsEmpty());
}

// Without a controlling terminal nothing is asked, whatever standard input is (here
// /dev/null), and the run ends at once.
TEST(DownloadPrompt, NoTerminalNoPrompt) {
  DemoSite site(loginScenario());
  Sandbox box;

  const ProcessResult run = site.Run(box, kPromptArgs);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(FatalMessage(run.err), kMissingPassword) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(site.server.Requests(), IsEmpty());
}

// ---- -password and the process list -----------------------------------------------------------

struct CmdlineCase {
  const char* name;
  std::vector<std::string> args;  // after "download"
  friend void PrintTo(const CmdlineCase& c, std::ostream* os) { *os << c.name; }
};

class PasswordInProcessList : public ::testing::TestWithParam<CmdlineCase> {};

// What another user sees of a running download: its /proc/<pid>/cmdline.
TEST_P(PasswordInProcessList, OverwrittenWhileTheDownloadRuns) {
  DemoSite site(loginScenario());
  Sandbox box;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);
  site.server.Hold("GET", stream.segmentPaths.front());
  std::vector<std::string> args = {"download"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());

  std::string cmdline;
  {
    ChildProcess child(BRELVANTIS_BIN, args, site.Options(box), box.root.string());
    ASSERT_TRUE(site.server.WaitUntilHolding(1));
    cmdline = ReadFile("/proc/" + std::to_string(child.Pid()) + "/cmdline");
  }
  site.server.ReleaseHeld();

  // Logged in with it all the same.
  EXPECT_EQ(loginPasswords(site.server), std::vector<std::string>{kPassword});
  EXPECT_THAT(cmdline, Not(HasSubstr(kPassword)));
  EXPECT_THAT(cmdline, HasSubstr("password"));
  EXPECT_THAT(cmdline, HasSubstr(std::string("demo-show") + '\0' + "1" + '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Download, PasswordInProcessList,
    ::testing::Values(
        CmdlineCase{"value_after_the_option",
                    {"-email", kEmail, "-password", kPassword, "demo-show", "1"}},
        CmdlineCase{"equals_form",
                    {"-email", kEmail, "-password=" + std::string(kPassword), "demo-show", "1"}},
        CmdlineCase{"two_dashes", {"--password", kPassword, "--email", kEmail, "demo-show", "1"}},
        CmdlineCase{"two_dashes_equals_form",
                    {"--email=" + std::string(kEmail), "--password=" + std::string(kPassword),
                     "demo-show", "1"}},
        CmdlineCase{"before_the_other_options",
                    {"-password", kPassword, "-threads", "2", "-email", kEmail, "-quiet",
                     "demo-show", "1"}}),
    ::testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::testing
