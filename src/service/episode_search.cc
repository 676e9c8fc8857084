// SPDX-License-Identifier: MIT
#include "service/episode_search.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/work_queue.h"
#include "html/token.h"
#include "html/tokenizer.h"
#include "service/json_fetch.h"

namespace brelvantis::service {
namespace {

std::string listingUrl(const Context& context, int32_t showId, int32_t limit, int32_t offset) {
  return context.baseUrl +
         "/shows/viewAllFiltered?section=episodes&limit=" + std::to_string(limit) +
         "&offset=" + std::to_string(offset) + "&showid=" + std::to_string(showId);
}

}  // namespace

void ScanEpisodeLinks(std::string_view html, const std::function<void(std::string)>& onLink) {
  html::Tokenizer tokenizer(html);
  html::Token token;
  while (tokenizer.Next(token)) {
    // A self-closing <a .../> is its own token type, so it never gets here.
    if (token.type != html::TokenType::kStartTag || token.data != "a") continue;
    bool marked = false;
    std::string href;
    for (html::Attribute& attribute : token.attributes) {
      if (attribute.key == "class" && attribute.value.find("watchLinks") != std::string::npos) {
        marked = true;  // once marked, no later attribute takes the mark away
      } else if (attribute.key == "href") {
        href = std::move(attribute.value);  // the last href wins
      }
    }
    if (marked) onLink(std::move(href));
  }
}

Result<EpisodeList> searchForEpisodes(const Context& context, int32_t showId, int32_t limit,
                                      int32_t offset) {
  Result<nlohmann::json> reply = getJsonObject(context, listingUrl(context, showId, limit, offset));
  if (!reply) return Forward(reply.error());
  // A reply without the fragment is treated like a missing key anywhere else: nothing is there.
  auto main = reply->find("main");
  if (main == reply->end() || !main->is_string()) return Forward(NotFound());

  EpisodeList episodes;
  ScanEpisodeLinks(main->get_ref<const std::string&>(), [&](std::string url) {
    episodes.push_back(std::make_shared<Episode>(context, std::move(url)));
  });
  if (episodes.empty()) return episodes;

  // Every job is queued before the workers start, and the outcome queue has room for one
  // outcome per job, so a worker never waits for anyone to take its outcome.
  BoundedQueue<std::shared_ptr<Episode>> jobs(episodes.size());
  for (const auto& episode : episodes) jobs.Push(episode);
  jobs.Close();
  BoundedQueue<Result<void>> outcomes(episodes.size());
  auto fill = [&](std::stop_token stop) {
    while (std::optional<std::shared_ptr<Episode>> episode = jobs.Pop(stop)) {
      outcomes.Push((*episode)->collectData(stop));
    }
  };
  // Declared after the queues and the list its workers use. Whatever way the search ends, the
  // pool stops its workers: a page still being fetched is cancelled, a job not yet started is
  // dropped, and the threads are joined before the search returns, all at once rather than
  // after the slowest page.
  WorkerPool pool(context.stop);
  if (pool.Start(std::min(episodes.size(), kMaxPageFetches), fill) == 0) {
    fill(pool.Token());  // no thread to be had: the search does the work itself
  }

  for (std::size_t taken = 0; taken < episodes.size(); ++taken) {
    // Taking an outcome under the queue's lock orders that worker's writes to its episode
    // before everything this thread does with the list afterwards. The context's stop may end
    // every worker between two pages, with no outcome left to take.
    std::optional<Result<void>> outcome = outcomes.Pop(pool.Token());
    if (!outcome) {
      if (pool.RanOutOfMemory()) return std::unexpected(OutOfMemory());
      if (context.stop.stop_requested()) {
        return std::unexpected(Error("episode search: stopped", Cancelled()));
      }
      return Fail("episode search: a page fetch ended without an outcome");
    }
    if (!*outcome) return Forward(outcome->error());
  }
  return episodes;
}

Result<std::shared_ptr<Episode>> SearchForEpisodeAt(const Context& context, int32_t showId,
                                                    int32_t ep) {
  // Episode numbers count from 1. The offset wraps like the 32-bit arithmetic it stands for,
  // so even the lowest ep gives a (meaningless) offset instead of overflowing.
  const auto offset = static_cast<int32_t>(static_cast<uint32_t>(ep) - 1u);
  Result<EpisodeList> found = searchForEpisodes(context, showId, 1, offset);
  if (!found) return Forward(found.error());
  if (found->empty()) return Forward(NotFound());
  return found->front();
}

}  // namespace brelvantis::service
