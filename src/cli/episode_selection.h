// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace brelvantis::cli {

// An episode as the built file names label it: "s2e2", "s2e1.5".
struct EpisodeLabel {
  int32_t season = 0;
  float episode = 0;
};

// Reads "s<season>e<episode>": "s" or "S", the season in decimal digits, "e" or "E", the episode
// in decimal digits with an optional point and more digits. Leading zeros are allowed ("s2e02"
// is "s2e2"); signs, blanks, exponents and a season past 32 bits are not.
std::optional<EpisodeLabel> ParseEpisodeLabel(std::string_view text);

// Whether an episode with these numbers is the one label names. Numbers compare as the list
// shows them, so the label's episode is compared in its shortest text form.
bool LabelNames(const EpisodeLabel& label, int32_t season, float episode);

// The value of -season: one season's number, or every season.
struct SeasonChoice {
  bool all = false;
  int32_t number = 0;  // when not all
  bool operator==(const SeasonChoice&) const = default;
};

// "all" in any letter case, or a number written as an episode argument's number is; nullopt for
// anything else.
std::optional<SeasonChoice> ParseSeasonChoice(std::string_view text);

// Season and episode number of one episode of a listing.
struct EpisodeNumbers {
  int32_t season = 0;
  float episode = 0;
};

// The places in listing of the episodes choice takes, in the order they are downloaded: by
// season, then by episode number (1, 1.5, 2), listing order between equal numbers.
std::vector<std::size_t> SeasonOrder(std::span<const EpisodeNumbers> listing,
                                     const SeasonChoice& choice);

}  // namespace brelvantis::cli
