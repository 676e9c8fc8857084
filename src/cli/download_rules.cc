// SPDX-License-Identifier: MIT
#include "cli/download_rules.h"

#include <algorithm>
#include <utility>

#include "cli/download_arguments.h"

namespace brelvantis::cli {

// Settles what a download does from its arguments and options, and how a failed step ends the run.
// EpisodeArguments splits the positional arguments into pairs of show and episode, and
// ClassifyArguments picks the lookup for one pair; both take a show beginning with "http" as an
// address, so the two tests must stay alike. ChooseLanguage comes before ChooseBitrate, because
// the offered bitrates are those of the chosen language. No state is kept between calls.
ArgumentForm ClassifyArguments(const std::string& show, const std::string& episode,
                               std::string_view baseUrl) {
  const bool isUrl = show.starts_with("http");
  if (show.empty() || (!isUrl && episode.empty())) return ArgumentForm::kUsage;
  if (isUrl) {
    return IsServiceShowUrl(show, baseUrl) ? ArgumentForm::kEpisodeUrl : ArgumentForm::kForeignUrl;
  }
  const bool episodeIsNumber = ParseArgumentNumber(episode).has_value();
  // A numeric show decides the form first, so a number followed by a word gives kBadEpisodeNumber,
  // not kSlugs.
  if (ParseArgumentNumber(show)) {
    return episodeIsNumber ? ArgumentForm::kShowIdAndNumber : ArgumentForm::kBadEpisodeNumber;
  }
  return episodeIsNumber ? ArgumentForm::kSlugAndNumber : ArgumentForm::kSlugs;
}

std::vector<EpisodeArgument> EpisodeArguments(std::span<const std::string> args) {
  if (args.empty()) return {};
  const std::string& show = args[0];
  if (show.starts_with("http")) {
    std::vector<EpisodeArgument> named{{show, ""}};
    for (const std::string& arg : args.subspan(1)) {
      if (arg.starts_with("http")) named.push_back({arg, ""});
    }
    return named;
  }
  std::vector<EpisodeArgument> named{{show, args.size() > 1 ? args[1] : ""}};
  // The min keeps the offset within the span: with one argument it is 1, giving an empty rest,
  // where 2 would be undefined behavior.
  for (const std::string& arg : args.subspan(std::min<std::size_t>(2, args.size()))) {
    if (!arg.starts_with("-")) named.push_back({show, arg});
  }
  return named;
}

std::expected<std::string, std::string> ChooseLanguage(const std::vector<std::string>& languages,
                                                       std::string requested, std::ostream& out) {
  if (requested != "sub" && requested != "dub") {
    out << "Received unknown language mode; defaulting to sub\n";
    requested = "sub";
  }
  const auto offers = [&](const std::string& mode) {
    return std::find(languages.begin(), languages.end(), mode) != languages.end();
  };
  if (offers(requested)) return requested;
  // The line stays open here and is ended either by the fallback notice or by the caller reporting
  // "exiting...".
  out << "Language mode - " << requested << " - is unavailable; ";
  if (!offers("sub")) return std::unexpected("exiting...");
  out << "defaulting to sub\n";
  return "sub";
}

std::expected<int32_t, std::string> ChooseBitrate(std::span<const int32_t> offered,
                                                  int32_t requested) {
  int32_t bitrate = requested;
  // With nothing offered the maximum stays 0, which the next check refuses.
  if (bitrate == 0) {
    for (int32_t rate : offered) bitrate = std::max(bitrate, rate);
  }
  if (bitrate == 0) return std::unexpected("Can't download that episode");
  if (std::find(offered.begin(), offered.end(), bitrate) == offered.end()) {
    return std::unexpected("That bitrate is unavailable");
  }
  return bitrate;
}

CommandFailure FailureOrInterruption(std::string message, int signal, bool cutShortByStop,
                                     std::string interrupted) {
  // Status 1 means no signal arrived; SIGINT, signal 2, gives 130.
  if (signal == 0) return CommandFailure{1, std::move(message)};
  if (cutShortByStop) return CommandFailure{128 + signal, std::move(interrupted)};
  return CommandFailure{128 + signal, std::move(message)};
}

}  // namespace brelvantis::cli
