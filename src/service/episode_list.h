// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/episode.h"

namespace brelvantis::service {

// Episodes in the order discovery found them.
using EpisodeList = std::vector<std::shared_ptr<Episode>>;

// The list as the list command prints it: a line with the counts of seasons and episodes,
// then per season (ascending) an empty line, "Season N:" and three lines per episode (number
// and title, bitrates per language mode, language modes). Every line ends in "\n".
std::string String(const EpisodeList& list);

}  // namespace brelvantis::service
