// SPDX-License-Identifier: MIT
#include "cli/password_arguments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace brelvantis::cli {
namespace {

// Checks that passwords on the command line are overwritten in place with stars. Each case lists
// the arguments before and after; the test lays the first list out in memory as a program receives
// it, passes pointers into that block to HidePasswordArguments, and compares the whole block with
// the second list.
struct HideCase {
  const char* name;
  std::vector<std::string> args;  // after the program name
  std::vector<std::string> want;
  friend void PrintTo(const HideCase& c, std::ostream* os) { *os << c.name; }
};

class HidePasswordArgumentsTest : public testing::TestWithParam<HideCase> {};

// The arguments as main gets them: one block of memory, each ending in a NUL.
std::string argumentMemory(const std::vector<std::string>& args) {
  // The NUL is added as a character of the string, so the block's size counts it and an empty
  // argument still takes one byte.
  std::string memory;
  for (const std::string& arg : args) memory += arg + '\0';
  return memory;
}

TEST_P(HidePasswordArgumentsTest, Cases) {
  std::string memory = argumentMemory(GetParam().args);
  // The pointers lead into memory itself, so it must not grow or be reassigned while they are in
  // use.
  std::vector<char*> argv;
  // Steps from one argument to the next by its length plus the NUL. An empty argument has length
  // 0, so the step is 1 and it still gets its own pointer.
  for (std::size_t at = 0; at < memory.size(); at += std::strlen(memory.data() + at) + 1) {
    argv.push_back(memory.data() + at);
  }

  HidePasswordArguments(argv);

  // Every byte, the NULs between the arguments too: nothing written past a password.
  EXPECT_EQ(memory, argumentMemory(GetParam().want));
}

// A star replaces each character, so lengths stay the same: "s3cret" becomes six stars and an
// empty value stays empty. The argument after "-password" is a value whatever it looks like, so a
// second "-password" there turns into nine stars and "show" behind it is left alone. The name must
// match in full, which is why "-passwords" and "-pass" keep their values.
INSTANTIATE_TEST_SUITE_P(
    HidePasswordArguments, HidePasswordArgumentsTest,
    testing::Values(
        HideCase{"value_after_the_option",
                 {"download", "-email", "me@example.com", "-password", "s3cret", "show", "1"},
                 {"download", "-email", "me@example.com", "-password", "******", "show", "1"}},
        HideCase{"equals_form",
                 {"download", "-password=s3cret", "show", "1"},
                 {"download", "-password=******", "show", "1"}},
        HideCase{"two_dashes",
                 {"download", "--password", "s3cret"},
                 {"download", "--password", "******"}},
        HideCase{"two_dashes_equals_form",
                 {"download", "--password=s3cret"},
                 {"download", "--password=******"}},
        HideCase{"after_the_other_options",
                 {"download", "-threads", "4", "-email", "me@example.com", "-password", "pw"},
                 {"download", "-threads", "4", "-email", "me@example.com", "-password", "**"}},
        HideCase{"after_the_arguments",
                 {"download", "show", "1", "-password", "pw"},
                 {"download", "show", "1", "-password", "**"}},
        HideCase{"given_twice",
                 {"download", "-password", "one", "-password=two"},
                 {"download", "-password", "***", "-password=***"}},
        HideCase{"value_that_looks_like_an_option",
                 {"download", "-password", "-password", "show"},
                 {"download", "-password", "*********", "show"}},
        HideCase{"empty_value_stays_empty",
                 {"download", "-password=", "-password", ""},
                 {"download", "-password=", "-password", ""}},
        HideCase{"option_without_value_at_the_end",
                 {"download", "-email", "me@example.com", "-password"},
                 {"download", "-email", "me@example.com", "-password"}},
        HideCase{"other_options_untouched",
                 {"download", "-passwords", "x", "-pass", "y", "password", "z", "-out=password"},
                 {"download", "-passwords", "x", "-pass", "y", "password", "z", "-out=password"}},
        HideCase{"empty_arguments", {"", "-", "--"}, {"", "-", "--"}}),
    testing::PrintToStringParamName());

}  // namespace
}  // namespace brelvantis::cli
