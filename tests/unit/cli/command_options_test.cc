// SPDX-License-Identifier: MIT
#include "cli/command_options.h"

#include <gtest/gtest.h>

namespace brelvantis::cli {
namespace {

TEST(Usage, TopLevelText) {
  EXPECT_EQ(TopUsage(),
            "Usage: brelvantis <command> [<args>]\n"
            "\n"
            "Available commands are: \n"
            "  list      Lists all episodes in the given series\n"
            "  download  Downloads an episode from the given series\n");
}

TEST(Usage, ListTextHasNoOptionListing) {
  EXPECT_EQ(listUsage(),
            "Usage: brelvantis list <show>\n"
            "    OR brelvantis list <show-url>\n"
            "\n"
            "Lists all episodes in the given show\n"
            "\n"
            "\n");
}

// The option listing is sorted by name, takes value names from back-quotes (else "string" or
// "int", none for the boolean), and shows a default only when it is not empty, 0 or false.
TEST(Usage, DownloadTextWithOptionListing) {
  EXPECT_EQ(downloadUsage(),
            "Usage: brelvantis download [options] <show> <episode>\n"
            "    OR brelvantis download [options] <show> <episode-num>\n"
            "    OR brelvantis download [options] <show-id> <episode-num>\n"
            "    OR brelvantis download [options] <episode-url>\n"
            "\n"
            "Downloads an episode from the given show\n"
            "\n"
            "Options:\n"
            "  -bitrate Kbps\n"
            "    \twill take the closest Kbps bitrate if the given is not available, 0 = best\n"
            "  -email string\n"
            "    \tyour brelvantis account email address\n"
            "  -language sub or dub\n"
            "    \teither sub or dub (default \"sub\")\n"
            "  -mock\n"
            "    \tdo everything normally but don't download the video\n"
            "  -out file\n"
            "    \tfile save location\n"
            "  -password string\n"
            "    \tyour brelvantis account password\n"
            "  -threads int\n"
            "    \tnumber of threads for multithreaded download (default 1)\n");
}

TEST(OptionListing, DefaultsOfEveryKind) {
  FlagSet set("t", "");
  set.String("quoted", "a \"b\"", "text");
  set.Int("negative", -3, "count");
  set.Bool("on", true, "switch with a `name`");
  set.Bool("off", false, "switch");
  EXPECT_EQ(set.OptionListing(),
            "  -negative int\n"
            "    \tcount (default -3)\n"
            "  -off\n"
            "    \tswitch\n"
            "  -on name\n"
            "    \tswitch with a name (default true)\n"
            "  -quoted string\n"
            "    \ttext (default \"a \\\"b\\\"\")\n");
}

}  // namespace
}  // namespace brelvantis::cli
