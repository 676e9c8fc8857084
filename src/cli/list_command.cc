// SPDX-License-Identifier: MIT
#include "cli/list_command.h"

#include <iostream>

#include "cli/service_client.h"
#include "cli/terminal_text.h"
#include "service/episode_list.h"

namespace brelvantis::cli {

CommandResult doList(const std::string& show) {
  ServiceClient site;
  // A show page address is passed on as it is, as a slug: the lookup then reports it.
  Result<service::Series> series = site.brelvantisClient().GetSeries(show);
  if (!series) return std::unexpected(CommandFailure{1, series.error().message()});
  Result<service::EpisodeList> episodes = series->GetAllEpisodes();
  if (!episodes) return std::unexpected(CommandFailure{1, episodes.error().message()});
  // Titles and descriptions are the service's text: never a command to the terminal.
  std::cout << TerminalSafe(series->Title()) << '\n'
            << TerminalSafe(series->Description()) << '\n'
            << '\n'
            << TerminalSafe(service::String(*episodes));
  std::cout.flush();
  return {};
}

}  // namespace brelvantis::cli
