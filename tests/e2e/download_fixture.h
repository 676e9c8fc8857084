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

namespace brelvantis::testing {

inline std::string EpisodeUrl(const std::string& show, const std::string& episode) {
  return kBaseUrl + "/shows/" + show + "/videos/official/" + episode;
}

inline const std::string kFirstLight = "s1e1 - First Light [SD][sub]";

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
