// SPDX-License-Identifier: MIT
#include "service/episode_list.h"

#include <map>
#include <type_traits>

#include "service/float_text.h"

namespace brelvantis::service {
namespace {

// "[a b c]": the default text of a list.
template <class T>
std::string listText(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    if constexpr (std::is_same_v<T, std::string>) {
      out += values[i];
    } else {
      out += std::to_string(values[i]);
    }
  }
  out += ']';
  return out;
}

// "map[dub:[750 1500] sub:[2000]]": the default text of a map, its keys in byte order.
std::string bitRatesText(const std::map<EpisodeLanguage, std::vector<int32_t>>& bitRates) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [lang, rates] : bitRates) {
    if (!first) out += ' ';
    first = false;
    out += lang + ":" + listText(rates);
  }
  out += ']';
  return out;
}

}  // namespace

std::string String(const EpisodeList& list) {
  // Grouped by season; inside a season the episodes keep their list order.
  std::map<int32_t, EpisodeList> seasons;
  for (const std::shared_ptr<Episode>& episode : list) {
    seasons[episode->SeasonNumber()].push_back(episode);
  }

  std::string out =
      std::to_string(seasons.size()) + " Seasons, " + std::to_string(list.size()) + " Episodes\n";
  for (const auto& [season, episodes] : seasons) {
    out += "\nSeason " + std::to_string(season) + ":\n";
    for (const std::shared_ptr<Episode>& episode : episodes) {
      out +=
          "  Episode " + FormatFloat32(episode->EpisodeNumber()) + " - " + episode->Title() + "\n";
      out += "    Bitrates: " + bitRatesText(episode->AllBitRates()) + "\n";
      out += "    Language Modes: " + listText(episode->Languages()) + "\n";
    }
  }
  return out;
}

}  // namespace brelvantis::service
