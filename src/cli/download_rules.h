// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_result.h"

namespace brelvantis::cli {

// How the download command's two positional arguments name an episode, and so which lookup
// it takes.
enum class ArgumentForm {
  kUsage,             // too few arguments: the download usage, status 2
  kEpisodeUrl,        // an episode page address of the service
  kForeignUrl,        // an address that is not the service's show pages: refused
  kShowIdAndNumber,   // "<show id> <episode number>"
  kBadEpisodeNumber,  // a show id with an episode that is not a number: refused
  kSlugAndNumber,     // "<show slug> <episode number>"
  kSlugs,             // "<show slug> <episode slug>"
};

// The form of show and episode (empty when not given) for the service at baseUrl.
ArgumentForm ClassifyArguments(const std::string& show, const std::string& episode,
                               std::string_view baseUrl);

// One episode a download names, as ClassifyArguments reads it: a show and an episode of it, or
// an episode address as show with no episode.
struct EpisodeArgument {
  std::string show;
  std::string episode;
  bool operator==(const EpisodeArgument&) const = default;
};

// The episodes that a download's positional arguments name, in their order. The first two
// arguments are one, as they always were (an episode address alone, else a show and whatever
// follows it, possibly nothing). After an episode address every later argument that begins with
// "http" is one more; after a show, every later argument that does not begin with "-" is one
// more episode of that show. Other arguments are ignored. Empty without arguments.
std::vector<EpisodeArgument> EpisodeArguments(std::span<const std::string> args);

// The language mode to download among the episode's languages: an unknown requested mode and
// one the episode lacks fall back to "sub", each saying so on out. Fails with the fatal
// message when "sub" is not offered either (out then holds the start of that line).
std::expected<std::string, std::string> ChooseLanguage(const std::vector<std::string>& languages,
                                                       std::string requested, std::ostream& out);

// The bitrate to download among the offered ones: 0 asks for the highest. Anything else must
// be offered exactly. Fails with the fatal message.
std::expected<int32_t, std::string> ChooseBitrate(std::span<const int32_t> offered,
                                                  int32_t requested);

// How a step of the download that failed ends the run. message is the failure's fatal line;
// signal is the SIGINT or SIGTERM that has stopped the run, or 0. A step that the stop itself
// cut short ends as interrupted, saying interrupted (nothing when empty). Any other failure is
// still reported by its own message, and a signal that has arrived meanwhile ends the run as
// interrupted after it.
CommandFailure FailureOrInterruption(std::string message, int signal, bool cutShortByStop,
                                     std::string interrupted = "");

}  // namespace brelvantis::cli
