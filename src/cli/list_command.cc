// SPDX-License-Identifier: MIT
#include "cli/list_command.h"

#include "cli/service_client.h"
#include "cli/terminal_text.h"
#include "service/episode_list.h"

namespace brelvantis::cli {

CommandResult doList(const std::string& show, const Console& console) {
  ServiceClient site;
  // A show page address is passed on as it is, as a slug: the lookup then reports it.
  Result<service::Series> series = site.brelvantisClient().GetSeries(show);
  if (!series) return std::unexpected(CommandFailure{1, series.error().message()});
  Result<service::EpisodeList> episodes = series->GetAllEpisodes();
  if (!episodes) return std::unexpected(CommandFailure{1, episodes.error().message()});
  // Titles and descriptions are the service's text: never a command to the terminal.
  console.out << TerminalSafe(series->Title()) << '\n'
              << TerminalSafe(series->Description()) << '\n'
              << '\n'
              << TerminalSafe(service::String(*episodes));
  console.out.flush();
  return {};
}

}  // namespace brelvantis::cli
