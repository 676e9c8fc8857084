// SPDX-License-Identifier: MIT
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "http/curl_handles.h"
#include "http/handle_pool.h"
#include "http/multi_driver.h"
#include "http/transfer.h"

namespace brelvantis::http {
namespace {

using onReplyFn = std::function<Result<void>(std::size_t index, const Response&)>;
using onFailureFn = std::function<Result<void>(std::size_t index, const Error&)>;

// One connection's worth of the batch: a pooled handle and the chain of the address it is on.
struct headSlot {
  SoloHandle handle;  // only its easy handle runs, in the batch's set
  std::size_t index = 0;
  std::optional<Transfer> transfer;  // remade for every address
};

// One HeadEach: its slots, the transfer set they run in, and how far through the addresses it
// is. Every easy handle leaves the set, whatever way the batch ends, before either goes.
class headBatch {
 public:
  headBatch(const ClientOptions& options, CookieStore* cookies, HandlePool& handles,
            const std::vector<std::string_view>& urls, const onReplyFn& onReply,
            const onFailureFn& onFailure, std::stop_token stop)
      : options_(options),
        cookies_(cookies),
        handles_(handles),
        urls_(urls),
        onReply_(onReply),
        onFailure_(onFailure),
        stop_(std::move(stop)) {}
  headBatch(const headBatch&) = delete;
  headBatch& operator=(const headBatch&) = delete;
  ~headBatch() {
    if (!multi_) return;
    for (auto& slot : slots_) {
      if (slot->handle.easy) curl_multi_remove_handle(multi_.get(), slot->handle.easy.get());
    }
  }

  // Gives each of up to maxConnections slots its chain and handle, and makes the set.
  Result<void> Prepare(std::size_t maxConnections);
  // Runs every chain to its end, each slot taking the next address once its chain ends.
  Result<void> Run();

 private:
  void nextChain(headSlot& slot);
  Result<void> launch(headSlot& slot);
  Result<void> advance(headSlot& slot, CURLcode rc);
  Error interrupted(const Result<DriveEnd>& end) const;

  const ClientOptions& options_;
  CookieStore* cookies_;
  HandlePool& handles_;
  const std::vector<std::string_view>& urls_;
  const onReplyFn& onReply_;
  const onFailureFn& onFailure_;
  std::stop_token stop_;
  std::vector<std::unique_ptr<headSlot>> slots_;
  MultiHandle multi_;     // after slots_: it goes first, once the destructor has emptied it
  std::size_t next_ = 0;  // the next address to start
  std::size_t done_ = 0;  // addresses whose chains have ended
};

void headBatch::nextChain(headSlot& slot) {
  slot.index = next_++;
  slot.transfer.emplace(options_, cookies_, Method::kHead, std::string(urls_[slot.index]), nullptr,
                        nullptr, stop_);
}

Result<void> headBatch::Prepare(std::size_t maxConnections) {
  // Each slot has its chain before anything can fail, so every error names an address.
  const std::size_t slotCount = std::min(maxConnections, urls_.size());
  for (std::size_t i = 0; i < slotCount; ++i) {
    auto slot = std::make_unique<headSlot>();
    nextChain(*slot);
    slot->handle = handles_.AcquireForSet();
    if (!slot->handle.easy) {
      return std::unexpected(slot->transfer->Failed("cannot create a transfer"));
    }
    slots_.push_back(std::move(slot));
  }
  const Transfer& first = *slots_.front()->transfer;  // names a failure of the set itself
  multi_.reset(curl_multi_init());
  if (!multi_) return std::unexpected(first.Failed("cannot create a transfer set"));
  for (CURLMoption option : {CURLMOPT_MAX_TOTAL_CONNECTIONS, CURLMOPT_MAXCONNECTS}) {
    const CURLMcode set =
        curl_multi_setopt(multi_.get(), option, static_cast<long>(maxConnections));
    if (set != CURLM_OK) return std::unexpected(first.Failed(curl_multi_strerror(set)));
  }
  for (auto& slot : slots_) {
    Result<void> launched = launch(*slot);
    if (!launched) return launched;
  }
  return {};
}

// Puts the next request of the slot's chain into the set.
Result<void> headBatch::launch(headSlot& slot) {
  Result<void> begun = slot.transfer->Begin(slot.handle.easy.get());
  if (!begun) return begun;
  const CURLMcode added = curl_multi_add_handle(multi_.get(), slot.handle.easy.get());
  if (added != CURLM_OK) return std::unexpected(slot.transfer->Failed(curl_multi_strerror(added)));
  return {};
}

// Ends the slot's request, then follows its redirect, or hands its reply on and starts the next
// address.
Result<void> headBatch::advance(headSlot& slot, CURLcode rc) {
  Result<Transfer::Next> step = slot.transfer->Finish(rc);
  if (!step && !onFailure_) return std::unexpected(step.error());
  if (step && *step == Transfer::Next::kFollow) return launch(slot);
  Result<void> handled =
      step ? onReply_(slot.index, slot.transfer->Reply()) : onFailure_(slot.index, step.error());
  if (!handled) return handled;
  ++done_;
  if (next_ == urls_.size()) return {};
  nextChain(slot);
  return launch(slot);
}

Result<void> headBatch::Run() {
  std::optional<Error> failure;
  auto onDone = [&](CURL* easy, CURLcode rc) {
    for (auto& slot : slots_) {
      if (slot->handle.easy.get() != easy) continue;
      Result<void> went = advance(*slot, rc);
      if (!went) failure = went.error();
      break;
    }
    return !failure && done_ < urls_.size();
  };
  Result<DriveEnd> end = DriveTransfers(multi_.get(), stop_, onDone);
  if (failure) return std::unexpected(*failure);
  if (!end || *end == DriveEnd::kStopped) return std::unexpected(interrupted(end));
  // Every chain ended cleanly, so every handle is out of the set and fit to serve again.
  for (auto& slot : slots_) handles_.Release(std::move(slot->handle));
  return {};
}

// The error of a drive that the set's own failure or a stop ended: the chains still in the set
// end here, and the first of them names it.
Error headBatch::interrupted(const Result<DriveEnd>& end) const {
  const Transfer* named = &*slots_.front()->transfer;
  for (const auto& slot : slots_) {
    if (slot->transfer->InFlight()) {
      named = &*slot->transfer;
      break;
    }
  }
  if (!end && !stop_.stop_requested()) return named->Failed(end.error().message());
  return named->StopError();
}

}  // namespace

Result<void> Client::HeadEach(const std::vector<std::string_view>& urls, std::size_t maxConnections,
                              const onReplyFn& onReply, std::stop_token stop,
                              const onFailureFn& onFailure) {
  if (urls.empty()) return {};
  headBatch batch(options_, cookies_.get(), *handles_, urls, onReply, onFailure, std::move(stop));
  Result<void> prepared = batch.Prepare(std::max<std::size_t>(maxConnections, 1));
  if (!prepared) return prepared;
  return batch.Run();
}

}  // namespace brelvantis::http
