// SPDX-License-Identifier: MIT
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <string>

#include "cli/command_result.h"
#include "cli/download_rules.h"
#include "core/error.h"
#include "service/brelvantis_client.h"
#include "service/episode.h"
#include "service/series.h"

namespace brelvantis::cli {

// Finds the episodes of one download command by the form of their arguments, asking the
// service for each show slug once however many of its episodes are named.
class EpisodeLookup {
 public:
  explicit EpisodeLookup(service::Client& client) : client_(client) {}

  // The episode that show and episode name in form (ClassifyArguments). Null when nothing is
  // there in a form whose not-found the single download answers with its usage (show id, two
  // slugs, label): only the service's NotFound() is that. A request that fails or a reply that
  // cannot be read is a fatal message naming the step ("get series: ", "get episode: ", "get
  // episodes: "), as is every failure of the other forms.
  std::expected<std::shared_ptr<service::Episode>, CommandFailure> Find(ArgumentForm form,
                                                                        const std::string& show,
                                                                        const std::string& episode);

 private:
  // The show of slug, looked up on first use.
  Result<service::Series>& series(const std::string& slug);
  // The episode of show that the label episode names, when episode is a label; null when it
  // is not one or names none.
  std::expected<std::shared_ptr<service::Episode>, CommandFailure> byLabel(
      const std::string& show, const std::string& episode);

  service::Client& client_;
  std::map<std::string, Result<service::Series>> series_;
};

}  // namespace brelvantis::cli
