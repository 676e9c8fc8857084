// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/episode_selection.h"
#include "cli/flag_set.h"

namespace brelvantis::cli {

// The parsed options of the download command, with its positional arguments. The initial
// values are the options' defaults, as the usage lists them.
struct DownloadOptions {
  std::string email;
  std::string password;
  int32_t bitrate = 0;  // Kbps; 0 asks for the best one offered
  std::string language = "sub";
  std::string out;  // output name without extension; empty: built from the episode
  bool mock = false;
  int32_t threads = 1;
  bool quiet = false;                  // no progress line: for logs and scripts
  int32_t retries = 0;                 // tries again of a request that fails transiently
  std::optional<SeasonChoice> season;  // every episode of a season (or of all) of <show>
  std::vector<std::string> args;       // positional: <show> <episode>... or <episode-url>...
};

// The program's own usage, for standard output: shown when no command is given.
std::string TopUsage();

// The usage of the list command (it has no options), for standard error.
std::string listUsage();

// The usage of the download command with its option listing, for standard error.
std::string downloadUsage();

// Parses the arguments after "list"; gives the positional arguments.
std::expected<std::vector<std::string>, UsageExit> ParseListArgs(std::span<const std::string> args);

// Parses the arguments after "download". A -retries value below 0 is a parse failure. A -season
// value that is neither a number nor "all", -season with an episode argument, an episode
// address or -out, and several episodes (EpisodeArguments) with -out or with addresses after a
// show, end like one: one message line, then the download usage.
std::expected<DownloadOptions, UsageExit> ParseDownloadArgs(std::span<const std::string> args);

}  // namespace brelvantis::cli
