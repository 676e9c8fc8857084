// SPDX-License-Identifier: MIT
#pragma once

// What the end-to-end tests of the download command share: the address of an episode page,
// and the lines a terminal shows after a whole download.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "e2e/demo_site.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/run_binary.h"

namespace brelvantis::testing {

inline std::string EpisodeUrl(const std::string& show, const std::string& episode) {
  return kBaseUrl + "/shows/" + show + "/videos/official/" + episode;
}

inline const std::string kFirstLight = "s1e1 - First Light [SD][sub]";

// A second run of the first episode, started while first holds it, is refused at once; first
// then finishes the whole episode, and the second run fetched no segment of it.
inline void ExpectSecondRunRefused(const ProcessResult& second, ChildProcess& first,
                                   const DemoSite& site, const Sandbox& box,
                                   const DemoStream& stream) {
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(FatalMessage(second.err), "download: another run is already downloading \"" +
                                          kFirstLight + ".mp4.ts\"; wait for it to end")
      << second.err;
  const ProcessResult done = first.Wait();
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_TRUE(ReadFile(box.Work() / (kFirstLight + ".mp4.ts")) == stream.Joined());
  EXPECT_EQ(site.SegmentGets(stream), static_cast<int>(stream.segments.size()))
      << "the second run fetched nothing";
}

// The lines a terminal shows after a successful download of size bytes.
inline void ExpectDownloadedOutput(const std::string& out, const std::string& name, int64_t size) {
  const std::vector<std::string> lines = TerminalLines(out);
  ASSERT_EQ(lines.size(), 6u) << out;
  EXPECT_EQ(lines[0], "Downloading First Light Season - 1 Episode 1");
  EXPECT_EQ(lines[1], "Saving to: " + name);
  EXPECT_EQ(lines[2], "");
  // Finished: full bar, every byte counted once, a rate.
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(100\.00% \[={29}>\] )" + Thousands(size) +
                                                    R"( +\d+(\.\d)? [kMGT]?B/s)")))
      << lines[3];
  EXPECT_EQ(lines[4], "");
  EXPECT_TRUE(std::regex_match(
      lines[5], std::regex(R"(Downloaded \d+(\.\d)? [kMG]?B in ()" + kDurationPattern + ")")))
      << lines[5];
  EXPECT_THAT(out, ::testing::HasSubstr("\r"));  // the line is redrawn in place
}

// text with every character a regular expression reads as an operator escaped.
inline std::string EscapeRegex(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.*+?^${}()|\[\]\\])"), R"(\$&)");
}

// A pattern of the lines a terminal shows for one downloaded episode of size bytes, as a single
// download shows them: the announcement, the finished progress line and the closing line.
inline std::string DownloadedPattern(const std::string& title, const std::string& season,
                                     const std::string& number, const std::string& name,
                                     int64_t size) {
  return EscapeRegex("Downloading " + title + " Season - " + season + " Episode " + number +
                     "\nSaving to: " + name + "\n\n") +
         R"(100\.00% \[={29}>\] )" + Thousands(size) + R"( +\d+(\.\d)? [kMGT]?B/s)" + "\n\n" +
         R"(Downloaded \d+(\.\d)? [kMG]?B in ()" + kDurationPattern + ")\n";
}

// The same for an episode in mock mode, which downloads nothing.
inline std::string MockedPattern(const std::string& title, const std::string& season,
                                 const std::string& number, const std::string& name) {
  return EscapeRegex("Downloading " + title + " Season - " + season + " Episode " + number +
                     "\nSaving to: " + name +
                     "\n\nReceived mock flag, not downloading...\n\nDownloaded 0 B in ") +
         "(" + kDurationPattern + ")\n";
}

// What a terminal shows of out (TerminalLines), the lines joined again.
inline std::string ShownText(const std::string& out) {
  std::string text;
  for (const std::string& line : TerminalLines(out)) text += line + "\n";
  return text;
}

}  // namespace brelvantis::testing
