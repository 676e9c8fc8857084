#include "service/episode_search.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "html/token.h"
#include "html/tokenizer.h"
#include "service/json_fetch.h"

namespace brelvantis::service {
namespace {

// Fills episodes on up to maxWorkers threads, started as jobs arrive, and hands back one
// outcome per job in the order the jobs finish. The outcome queue grows with the jobs, so a
// worker never waits for anyone to take its outcome.
class pageFetchPool {
 public:
  explicit pageFetchPool(std::size_t maxWorkers) : maxWorkers_(maxWorkers) {}

  // Pending jobs are dropped and the call waits only for the pages being fetched now: they
  // use the caller's HTTP client, which must not go away under them.
  ~pageFetchPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      jobs_.clear();
    }
    jobReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

  pageFetchPool(const pageFetchPool&) = delete;
  pageFetchPool& operator=(const pageFetchPool&) = delete;

  void Add(std::shared_ptr<Episode> episode) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(episode));
    }
    jobReady_.notify_one();
    if (workers_.size() < maxWorkers_) startWorker();
  }

  // No job comes after this; idle workers end.
  void Close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    jobReady_.notify_all();
  }

  // The next outcome to arrive: nullopt for a filled episode, else its error.
  std::optional<Error> NextOutcome() {
    std::unique_lock lock(mutex_);
    outcomeReady_.wait(lock, [&] { return !outcomes_.empty(); });
    std::optional<Error> outcome = std::move(outcomes_.front());
    outcomes_.pop_front();
    return outcome;
  }

 private:
  void startWorker() {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // Out of threads: the workers already running take the job. With none at all, the
      // job is done here, so every job still gets its outcome.
      if (workers_.empty()) runOnce();
    }
  }

  void work() {
    while (runOnce()) {
    }
  }

  // Takes one job and delivers its outcome; false when there is nothing left to do.
  bool runOnce() {
    std::shared_ptr<Episode> episode;
    {
      std::unique_lock lock(mutex_);
      jobReady_.wait(lock, [&] { return !jobs_.empty() || closed_ || stopping_; });
      // After a failure the search's result is settled: it takes outcomes in delivery order
      // and stops at that error, so jobs still waiting need not run.
      if (jobs_.empty() || stopping_ || failed_) return false;
      episode = std::move(jobs_.front());
      jobs_.pop_front();
    }
    Result<void> collected = episode->collectData();
    {
      std::lock_guard lock(mutex_);
      if (collected) {
        outcomes_.emplace_back(std::nullopt);
      } else {
        outcomes_.emplace_back(collected.error());
        failed_ = true;
      }
    }
    outcomeReady_.notify_one();
    return true;
  }

  const std::size_t maxWorkers_;
  std::vector<std::thread> workers_;  // touched by the search thread only
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable outcomeReady_;
  std::deque<std::shared_ptr<Episode>> jobs_;
  std::deque<std::optional<Error>> outcomes_;
  bool closed_ = false;
  bool stopping_ = false;
  bool failed_ = false;
};

std::string listingUrl(const Context& context, int32_t showId, int32_t limit, int32_t offset) {
  return context.baseUrl +
         "/shows/viewAllFiltered?section=episodes&limit=" + std::to_string(limit) +
         "&offset=" + std::to_string(offset) + "&showid=" + std::to_string(showId);
}

}  // namespace

void scanEpisodeLinks(std::string_view html, const std::function<void(std::string)>& onLink) {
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
  pageFetchPool pool(kMaxPageFetches);
  // Each page is fetched as soon as its link is read, while the rest is still being scanned.
  scanEpisodeLinks(main->get_ref<const std::string&>(), [&](std::string url) {
    auto episode = std::make_shared<Episode>(context, std::move(url));
    episodes.push_back(episode);
    pool.Add(std::move(episode));
  });
  pool.Close();

  for (std::size_t taken = 0; taken < episodes.size(); ++taken) {
    // Taking an outcome under the pool's lock orders that worker's writes to its episode
    // before everything this thread does with the list afterwards.
    std::optional<Error> failure = pool.NextOutcome();
    if (failure) return Forward(*failure);
  }
  return episodes;
}

Result<std::shared_ptr<Episode>> searchForEpisodeAt(const Context& context, int32_t showId,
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
