// SPDX-License-Identifier: MIT
#include "cli/netrc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brelvantis::cli {
namespace {

// Checks which password is found in the text of a netrc file for one fixed machine and login. Each
// case pairs a text with the expected password, or with nullopt when none may be found, and a
// single parameterized test compares the two. The texts are passed in directly, so no file, owner
// or mode plays a part here. Together the cases fix how the text is split into words, which entry
// matches, and what is skipped.
struct NetrcCase {
  const char* name;
  std::string text;
  std::optional<std::string> want;  // for login "me@example.com" on "www.example.com"
  // Prints only the name, which also serves as the test's name; the text with its blanks and line
  // breaks could not.
  friend void PrintTo(const NetrcCase& c, std::ostream* os) { *os << c.name; }
};

class NetrcPasswordTest : public testing::TestWithParam<NetrcCase> {};

TEST_P(NetrcPasswordTest, Cases) {
  // The comparison tells an empty password from no password: the entry with "" must give an empty
  // string, not nullopt.
  EXPECT_EQ(NetrcPassword(GetParam().text, "www.example.com", "me@example.com"), GetParam().want);
}

// The machine is compared without regard to case, the login exactly. The first entry that matches
// both decides, even if it has no password, so a later one is not tried. Within an entry the order
// of login and password is free.
INSTANTIATE_TEST_SUITE_P(
    NetrcPassword, NetrcPasswordTest,
    testing::Values(
        NetrcCase{"one_line_entry",
                  "machine www.example.com login me@example.com password s3cret\n", "s3cret"},
        NetrcCase{"empty_file", "", std::nullopt},
        NetrcCase{"tokens_across_lines",
                  "machine\nwww.example.com\n\tlogin   me@example.com\r\n password\ns3cret",
                  "s3cret"},
        NetrcCase{"password_before_login",
                  "machine www.example.com password s3cret login me@example.com", "s3cret"},
        NetrcCase{"account_ignored",
                  "machine www.example.com account acme login me@example.com password s3cret",
                  "s3cret"},
        NetrcCase{"machine_case_ignored",
                  "machine WWW.Example.COM login me@example.com password s3cret", "s3cret"},
        NetrcCase{"login_case_kept", "machine www.example.com login Me@Example.com password s3cret",
                  std::nullopt},
        NetrcCase{"other_machine", "machine example.com login me@example.com password s3cret",
                  std::nullopt},
        NetrcCase{"machine_with_port_is_another",
                  "machine www.example.com:80 login me@example.com password s3cret", std::nullopt},
        NetrcCase{"other_login_passed_over",
                  "machine www.example.com login you@example.com password yours\n"
                  "machine www.example.com login me@example.com password mine\n",
                  "mine"},
        NetrcCase{"first_matching_entry_wins",
                  "machine www.example.com login me@example.com password first\n"
                  "machine www.example.com login me@example.com password second\n",
                  "first"},
        NetrcCase{"first_match_without_password_gives_none",
                  "machine www.example.com login me@example.com\n"
                  "machine www.example.com login me@example.com password second\n",
                  std::nullopt},
        NetrcCase{"entry_without_login_does_not_match", "machine www.example.com password s3cret",
                  std::nullopt},
        NetrcCase{"quoted_value_with_blanks_and_escapes",
                  R"(machine www.example.com login "me@example.com" password "a b\"c\\d")",
                  R"(a b"c\d)"},
        NetrcCase{"quoted_keyword_is_a_value",
                  R"(machine www.example.com login me@example.com password "machine")", "machine"},
        NetrcCase{"unclosed_quote_runs_to_the_end",
                  "machine www.example.com login me@example.com password \"a b", "a b"},
        NetrcCase{"backslash_outside_quotes_kept",
                  R"(machine www.example.com login me@example.com password a\b)", R"(a\b)"},
        NetrcCase{"empty_quoted_password",
                  "machine www.example.com login me@example.com password \"\"", ""},
        NetrcCase{"default_never_used", "default login me@example.com password s3cret",
                  std::nullopt},
        NetrcCase{"default_ends_the_entry_before_it",
                  "machine www.example.com\ndefault login me@example.com password s3cret",
                  std::nullopt},
        NetrcCase{"entry_after_default_still_read",
                  "default login me@example.com password any\n"
                  "machine www.example.com login me@example.com password s3cret\n",
                  "s3cret"},
        NetrcCase{"macdef_block_skipped",
                  "macdef init\n"
                  "machine www.example.com login me@example.com password fromMacro\n"
                  "\n"
                  "machine www.example.com login me@example.com password s3cret\n",
                  "s3cret"},
        NetrcCase{"macdef_inside_an_entry",
                  "machine www.example.com login me@example.com macdef init\n"
                  "cd /pub\n"
                  "password fromMacro\n"
                  "\r\n"
                  "password s3cret\n",
                  "s3cret"},
        NetrcCase{"macdef_to_the_end", "macdef init\nmachine www.example.com login me@example.com",
                  std::nullopt},
        NetrcCase{"comment_line",
                  "# machine www.example.com login me@example.com password old\n"
                  "machine www.example.com login me@example.com password s3cret\n",
                  "s3cret"},
        NetrcCase{"comment_after_an_entry",
                  "machine www.example.com login me@example.com password s3cret # work\n",
                  "s3cret"},
        NetrcCase{"hash_where_a_value_is_due_is_the_value",
                  "machine www.example.com login me@example.com password #s3cret\n", "#s3cret"},
        NetrcCase{"values_before_any_machine_ignored",
                  "login me@example.com password stray\nmachine www.example.com\n", std::nullopt},
        NetrcCase{"keyword_without_value_at_the_end", "machine www.example.com login",
                  std::nullopt}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::cli
