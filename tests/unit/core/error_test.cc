// SPDX-License-Identifier: MIT
#include "core/error.h"

#include <gtest/gtest.h>

namespace brelvantis {
namespace {

// Pins down when two errors count as the same: Is() follows an error through its copies and
// through the kind given at construction, and equal message text is not enough.
TEST(Error, IdentityGoesWithCopiesNotWithText) {
  Error first("same words");
  Error copy = first;
  EXPECT_TRUE(copy.Is(first));
  EXPECT_FALSE(Error("same words").Is(first));
  EXPECT_FALSE(Error("Not found").Is(NotFound()));
  EXPECT_TRUE(NotFound().Is(NotFound()));
}

TEST(Error, AnErrorOfAKindKeepsItsOwnText) {
  // The second argument sets the kind that Is() matches; the first stays the message.
  Error cancelled("GET http://host/a: cancelled", Cancelled());
  EXPECT_EQ(cancelled.message(), "GET http://host/a: cancelled");
  EXPECT_TRUE(cancelled.Is(Cancelled()));
  EXPECT_TRUE(Error(cancelled).Is(Cancelled()));
  EXPECT_FALSE(cancelled.Is(NotFound()));
  EXPECT_FALSE(Error("cancelled").Is(Cancelled()));
  EXPECT_EQ(Cancelled().message(), "cancelled");
}

}  // namespace
}  // namespace brelvantis
