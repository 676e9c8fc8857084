// SPDX-License-Identifier: MIT
// -quiet and --version, run as the built program.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/demo_site.h"

namespace brelvantis::testing {
namespace {

// The output with the elapsed time of its closing line replaced by "<time>".
std::string withoutTime(const std::string& out) {
  return std::regex_replace(out, std::regex(" in (" + kDurationPattern + ")\n"), " in <time>\n");
}

// Every redraw of the progress line: each starts with a carriage return and runs to the next
// one or to the line end.
std::string withoutRedraws(const std::string& out) {
  return std::regex_replace(out, std::regex("\r[^\r\n]*"), "");
}

// Quiet, the output is exactly the usual one without the progress redraws: the empty line
// before them and the line end after them stay.
TEST(Quiet, DropsTheProgressRedrawsAndNothingElse) {
  DemoSite site;
  Sandbox loudBox;
  Sandbox quietBox;
  const DemoStream stream = ReadDemoStream(kStreamDir, kDemoSubVideo, 1500);

  const ProcessResult loud = site.Run(loudBox, {"download", "demo-show", "1"});
  const ProcessResult quiet = site.Run(quietBox, {"download", "-quiet", "demo-show", "1"});

  ASSERT_EQ(loud.status, 0) << loud.err;
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  ASSERT_NE(loud.out.find('\r'), std::string::npos);
  EXPECT_EQ(quiet.out.find('\r'), std::string::npos) << quiet.out;
  EXPECT_EQ(withoutTime(quiet.out), withoutTime(withoutRedraws(loud.out)));
  EXPECT_TRUE(std::regex_match(withoutTime(quiet.out),
                               std::regex("Downloading First Light Season - 1 Episode 1\n"
                                          "Saving to: s1e1 - First Light \\[SD\\]\\[sub\\]\n"
                                          "\n"
                                          "\n"
                                          "\n"
                                          "Downloaded \\d+(\\.\\d)? [kMG]?B in <time>\n")))
      << quiet.out;
  EXPECT_EQ(Sandbox::Files(quietBox.Work()),
            std::vector<std::string>{"s1e1 - First Light [SD][sub].mp4.ts"});
  EXPECT_EQ(site.SegmentGets(stream), 2 * static_cast<int>(stream.segments.size()));
}

TEST(Version, BothSpellingsPrintTheBuildsVersion) {
  for (const char* word : {"--version", "-version"}) {
    const ProcessResult run = RunBrelvantis({word});
    EXPECT_EQ(run.status, 0) << word;
    EXPECT_EQ(run.out, std::string("brelvantis ") + BRELVANTIS_VERSION + "\n") << word;
    EXPECT_EQ(run.err, "") << word;
  }
}

}  // namespace
}  // namespace brelvantis::testing
