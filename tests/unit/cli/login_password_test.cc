// SPDX-License-Identifier: MIT
#include "cli/login_password.h"

#include <gtest/gtest.h>

namespace brelvantis::cli {
namespace {

// Checks that NetrcMachine cuts a URL down to its host: scheme, port and path go, letters become
// lower case, IPv6 brackets stay, a bare host passes unchanged.
TEST(NetrcMachine, HostInLowerCaseWithoutPort) {
  EXPECT_EQ(NetrcMachine("http://www.brelvantis.com"), "www.brelvantis.com");
  EXPECT_EQ(NetrcMachine("http://WWW.Example.COM:8080/"), "www.example.com");
  EXPECT_EQ(NetrcMachine("http://127.0.0.1:40123"), "127.0.0.1");
  EXPECT_EQ(NetrcMachine("http://[::1]:8080/path"), "[::1]");
  EXPECT_EQ(NetrcMachine("www.example.com"), "www.example.com");
}

}  // namespace
}  // namespace brelvantis::cli
