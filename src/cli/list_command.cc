// SPDX-License-Identifier: MIT
#include "cli/list_command.h"

#include <iostream>

#include "cli/fatal.h"
#include "cli/service_client.h"
#include "cli/terminal_text.h"
#include "service/episode_list.h"

namespace brelvantis::cli {

void doList(const std::string& show) {
  // A show page address is passed on as it is, as a slug: the lookup then reports it.
  Result<service::Series> series = brelvantisClient().GetSeries(show);
  if (!series) Fatal(series.error().message());
  Result<service::EpisodeList> episodes = series->GetAllEpisodes();
  if (!episodes) Fatal(episodes.error().message());
  // Titles and descriptions are the service's text: never a command to the terminal.
  std::cout << TerminalSafe(series->Title()) << '\n'
            << TerminalSafe(series->Description()) << '\n'
            << '\n'
            << TerminalSafe(service::String(*episodes));
  std::cout.flush();
}

}  // namespace brelvantis::cli
