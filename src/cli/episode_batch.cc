// SPDX-License-Identifier: MIT
#include "cli/episode_batch.h"

#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "cli/distinct_names.h"
#include "cli/failure_report.h"
#include "cli/interrupt.h"
#include "engine/m3u8.h"

namespace brelvantis::cli {
namespace {

// One episode as settled before the first starts.
struct plannedEpisode {
  FoundEpisode found;
  std::string notices{};  // what settling its language said, written when its turn comes
  // Starts as an error, so an episode that was not found has no choice and the naming pass in plan
  // leaves it out.
  std::expected<EpisodeChoice, CommandFailure> choice = std::unexpected(CommandFailure{});
  bool renamed = false;  // its own name was taken by an earlier episode
};

// Works in two passes: the first drops repeated pages and settles each choice, the second gives
// out names once all the choices are known.
std::vector<plannedEpisode> plan(std::vector<FoundEpisode> episodes, const DownloadRun& run) {
  std::vector<plannedEpisode> planned;
  std::set<std::string> pages;
  for (FoundEpisode& found : episodes) {
    // A failed lookup has no page address to compare, so it bypasses the set and stays in the plan
    // to be reported and counted.
    if (found && !pages.insert((*found)->Url()).second) continue;  // the same page again
    plannedEpisode& next = planned.emplace_back(plannedEpisode{.found = std::move(found)});
    if (!next.found) continue;
    std::ostringstream notices;
    next.choice = ChooseEpisode(**next.found, run, notices);
    next.notices = notices.str();
  }

  // Pointers into planned are taken only now that it has stopped growing; an earlier emplace_back
  // could have moved the elements and left them dangling.
  std::vector<plannedEpisode*> named;
  for (plannedEpisode& next : planned) {
    if (next.choice) named.push_back(&next);
  }
  const std::vector<std::string> names =
      DistinctNames(named.size(), [&](std::size_t i, const std::string& tag) {
        // An empty tag asks for the name already chosen; any other builds the name anew, so that
        // the title can shrink to make room for the tag.
        return tag.empty() ? named[i]->choice->name
                           : TaggedOutputName(**named[i]->found, *named[i]->choice, run, tag);
      });
  for (std::size_t i = 0; i < named.size(); ++i) {
    // Compared before the next line overwrites the chosen name, or no episode would ever count as
    // renamed.
    named[i]->renamed = names[i] != named[i]->choice->name;
    named[i]->choice->name = names[i];
  }
  return planned;
}

// Call only once InterruptSignal() is nonzero, since the status is built from it.
std::unexpected<CommandFailure> interrupted() {
  return std::unexpected(CommandFailure{128 + InterruptSignal(), ""});
}

}  // namespace

std::expected<BatchCounts, CommandFailure> DownloadEach(std::vector<FoundEpisode> episodes,
                                                        const DownloadRun& run) {
  std::vector<plannedEpisode> planned = plan(std::move(episodes), run);
  std::ostream& out = run.console.out;
  BatchCounts counts;
  for (plannedEpisode& next : planned) {
    // Checked before each episode, so a stop that came between two of them starts no further one.
    if (InterruptSignal() != 0) return interrupted();
    out << next.notices;
    // A placeholder error; each branch below replaces it.
    std::expected<EpisodeOutcome, CommandFailure> outcome = std::unexpected(CommandFailure{});
    if (!next.found) {
      outcome = std::unexpected(next.found.error());
    } else if (!next.choice) {
      outcome = std::unexpected(next.choice.error());
    } else {
      if (next.renamed) {
        out << "Name taken by another episode of this command: saving as "
            << engine::OutputFileName(next.choice->name) << "\n";
      }
      outcome = DownloadEpisode(**next.found, *next.choice, run, ExistingOutput::kSkip);
    }
    if (outcome) {
      // The conditional yields the counter itself, not a copy, so the increment lands in counts.
      ++(*outcome == EpisodeOutcome::kSkipped ? counts.skipped : counts.downloaded);
      continue;
    }
    // Stopped by the user: the whole command ends, keeping the parts it has.
    if (outcome.error().status != 1) return std::unexpected(outcome.error());
    WriteFailure(outcome.error(), out, run.console.err);
    ++counts.failed;
  }
  // Catches a signal that arrived during the last episode without failing it: the caller then gets
  // the interruption instead of counts, and prints no summary.
  if (InterruptSignal() != 0) return interrupted();
  return counts;
}

std::string BatchSummary(const BatchCounts& counts, bool mock) {
  std::string summary = std::to_string(counts.downloaded);
  summary.append(mock ? " found, " : " downloaded, ").append(std::to_string(counts.skipped));
  return summary.append(" skipped, ").append(std::to_string(counts.failed)).append(" failed");
}

}  // namespace brelvantis::cli
