// SPDX-License-Identifier: MIT
#include "cli/episode_selection.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "cli/download_arguments.h"
#include "core/decimal.h"
#include "service/float_text.h"

namespace brelvantis::cli {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the run of decimal digits text starts with.
std::size_t digitRun(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && isDigit(text[n])) ++n;
  return n;
}

}  // namespace

std::optional<EpisodeLabel> ParseEpisodeLabel(std::string_view text) {
  if (text.empty() || (text[0] != 's' && text[0] != 'S')) return std::nullopt;
  text.remove_prefix(1);
  const std::size_t seasonDigits = digitRun(text);
  if (seasonDigits == 0 || seasonDigits == text.size()) return std::nullopt;
  const std::string_view seasonText = text.substr(0, seasonDigits);
  text.remove_prefix(seasonDigits);
  if (text[0] != 'e' && text[0] != 'E') return std::nullopt;
  text.remove_prefix(1);

  // The episode: digits, then optionally a point and at least one more digit.
  std::size_t length = digitRun(text);
  if (length == 0) return std::nullopt;
  if (length < text.size() && text[length] == '.') {
    const std::size_t fraction = digitRun(text.substr(length + 1));
    if (fraction == 0) return std::nullopt;
    length += 1 + fraction;
  }
  if (length != text.size()) return std::nullopt;

  std::expected<int32_t, NumberError> season = ParseDecimal<int32_t>(seasonText);
  if (!season) return std::nullopt;
  Result<float> episode = service::ParseFloat32(text);
  if (!episode) return std::nullopt;
  return EpisodeLabel{*season, *episode};
}

bool LabelNames(const EpisodeLabel& label, int32_t season, float episode) {
  return label.season == season &&
         service::FormatFloat32(label.episode) == service::FormatFloat32(episode);
}

std::optional<SeasonChoice> ParseSeasonChoice(std::string_view text) {
  // The program runs in the C locale, where tolower touches ASCII letters only.
  const bool all = std::ranges::equal(text, std::string_view("all"), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
  if (all) return SeasonChoice{.all = true};
  std::optional<int32_t> number = ParseArgumentNumber(text);
  if (!number) return std::nullopt;
  return SeasonChoice{.all = false, .number = *number};
}

std::vector<std::size_t> SeasonOrder(std::span<const EpisodeNumbers> listing,
                                     const SeasonChoice& choice) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (choice.all || listing[i].season == choice.number) order.push_back(i);
  }
  // Equal numbers keep listing order: the index is the last key. (No stable_sort: clang with
  // libstdc++ 12 warns on its deprecated temporary buffer, which fails the fuzz build.)
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (listing[a].season != listing[b].season) return listing[a].season < listing[b].season;
    if (listing[a].episode != listing[b].episode) return listing[a].episode < listing[b].episode;
    return a < b;
  });
  return order;
}

}  // namespace brelvantis::cli
