// SPDX-License-Identifier: MIT
#include "cli/download_command.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "cli/byte_text.h"
#include "cli/download_arguments.h"
#include "cli/duration_text.h"
#include "cli/fatal.h"
#include "cli/file_name.h"
#include "cli/progress_line.h"
#include "cli/service_client.h"
#include "cli/terminal_text.h"
#include "engine/m3u8.h"
#include "engine/output_file.h"
#include "service/episode.h"
#include "service/float_text.h"

namespace brelvantis::cli {
namespace {

[[noreturn]] void usageExit() {
  std::cout.flush();
  std::cerr << downloadUsage();
  std::cerr.flush();
  std::exit(2);
}

// Finds the episode by the form of the arguments; null when a lookup whose error is not
// shown found nothing.
std::shared_ptr<service::Episode> findEpisode(const std::string& show, const std::string& episode) {
  service::Client& client = brelvantisClient();
  if (show.starts_with("http")) {
    if (!isServiceShowUrl(show, serviceBaseUrl())) Fatal("Only brelvantis show urls are allowed");
    auto found = client.GetEpisodeFromUrl(show);
    if (!found) Fatal("get episode from url: " + found.error().message());
    return *found;
  }
  if (std::optional<int32_t> showNum = parseArgumentNumber(show)) {
    std::optional<int32_t> epNum = parseArgumentNumber(episode);
    if (!epNum) Fatal("Episode number must be a number");
    auto found = client.GetEpisode(*showNum, *epNum);
    return found ? *found : nullptr;
  }
  if (std::optional<int32_t> epNum = parseArgumentNumber(episode)) {
    auto series = client.GetSeries(show);
    if (!series) Fatal("get series: " + series.error().message());
    auto found = series->GetEpisode(*epNum);
    if (!found) Fatal("get episode: " + found.error().message());
    return *found;
  }
  auto found = client.GetEpisodeFromShowEpisodeSlug(show, episode);
  return found ? *found : nullptr;
}

// Settles the language mode: unknown ones and ones the episode lacks fall back to "sub".
std::string chooseLanguage(const service::Episode& ep, std::string language) {
  if (language != "sub" && language != "dub") {
    std::cout << "Received unknown language mode; defaulting to sub\n";
    language = "sub";
  }
  bool hasSub = false;
  bool foundLang = false;
  for (const service::EpisodeLanguage& offered : ep.Languages()) {
    hasSub = hasSub || offered == "sub";
    foundLang = foundLang || offered == language;
  }
  if (!foundLang) {
    std::cout << "Language mode - " << language << " - is unavailable; ";
    if (!hasSub) Fatal("exiting...");
    std::cout << "defaulting to sub\n";
    language = "sub";
  }
  return language;
}

void assertBitrate(const service::Episode& ep, int32_t bitrate, const std::string& language) {
  for (int32_t offered : ep.BitRates(language)) {
    if (offered == bitrate) return;
  }
  Fatal("That bitrate is unavailable");
}

}  // namespace

void doDownload(const DownloadOptions& options) {
  const std::string show = options.args.size() > 0 ? options.args[0] : "";
  const std::string episode = options.args.size() > 1 ? options.args[1] : "";
  if (show.empty() || (!show.starts_with("http") && episode.empty())) usageExit();

  // A name that cannot be created is refused before anything is asked of the service.
  const std::size_t maxName = engine::MaxOutputNameBytes(engine::tempDir());
  if (!options.out.empty()) {
    const std::size_t length = sanitizeFileName(options.out).size();
    if (length > maxName) {
      Fatal("Output name is too long: " + std::to_string(length) + " bytes, at most " +
            std::to_string(maxName));
    }
  }

  if (!options.email.empty()) {
    if (options.password.empty()) Fatal("Got `email` flag but missing `password` flag");
    Result<void> login = brelvantisClient().Login(options.email, options.password);
    if (!login) Fatal("login: " + login.error().message());
  }

  std::shared_ptr<service::Episode> ep = findEpisode(show, episode);
  if (!ep) usageExit();

  const std::string language = chooseLanguage(*ep, options.language);

  int32_t bitrate = options.bitrate;
  if (bitrate == 0) bitrate = ep->FixBitrate(0, language);
  if (bitrate == 0) Fatal("Can't download that episode");
  assertBitrate(*ep, bitrate, language);

  auto stream = ep->GetStream(bitrate, language);
  if (!stream) Fatal("get stream: " + stream.error().message());
  // An empty file is never the episode.
  if ((*stream)->frags.empty()) Fatal("get stream: the playlist has no segments");
  Result<int64_t> videoSize = (*stream)->GetTotalSize();
  if (!videoSize) Fatal("get total size: " + videoSize.error().message());

  const std::string fname = options.out.empty()
                                ? fittedOutputName(ep->SeasonNumber(), ep->EpisodeNumber(),
                                                   ep->Title(), bitrate, language, maxName)
                                : sanitizeFileName(options.out);

  std::cout << "Downloading " << TerminalSafe(ep->Title()) << " Season - " << ep->SeasonNumber()
            << " Episode " << service::FormatFloat32(ep->EpisodeNumber()) << "\n";
  std::cout << "Saving to: " << fname << "\n\n";

  int64_t progress = 0;
  const auto startTime = std::chrono::steady_clock::now();
  if (options.mock) {
    std::cout << "Received mock flag, not downloading...\n";
  } else {
    ProgressLine line(*videoSize);
    Result<void> downloaded = (*stream)->Download(fname, options.threads, line.Callback());
    std::cout << "\n";
    if (!downloaded) Fatal("download: " + downloaded.error().message());
    progress = line.progress();
  }
  const auto endTime = std::chrono::steady_clock::now();
  std::cout << "\nDownloaded " << formatByteSize(static_cast<uint64_t>(progress)) << " in "
            << FormatDuration(endTime - startTime) << "\n";
  std::cout.flush();
}

}  // namespace brelvantis::cli
