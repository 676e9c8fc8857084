// SPDX-License-Identifier: MIT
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

// One connection's worth of the batch: a pooled handle and the chain of the address it is on.
struct headSlot {
  SoloHandle handle;  // only its easy handle runs, in the batch's set
  std::size_t index = 0;
  std::optional<Transfer> transfer;  // remade for every address
};

}  // namespace

Result<void> Client::HeadEach(
    const std::vector<std::string_view>& urls, std::size_t maxConnections,
    const std::function<Result<void>(std::size_t index, const Response&)>& onReply,
    std::stop_token stop, const std::function<Result<void>(std::size_t, const Error&)>& onFailure) {
  if (urls.empty()) return {};
  if (maxConnections == 0) maxConnections = 1;
  std::size_t next = 0;
  auto nextChain = [&](headSlot& slot) {
    slot.index = next++;
    slot.transfer.emplace(options_, cookies_.get(), Method::kHead, std::string(urls[slot.index]),
                          nullptr, nullptr, stop);
  };

  // Each slot has its chain before anything can fail, so every error names an address.
  std::vector<std::unique_ptr<headSlot>> slots;
  const std::size_t slotCount = std::min(maxConnections, urls.size());
  for (std::size_t i = 0; i < slotCount; ++i) {
    auto slot = std::make_unique<headSlot>();
    nextChain(*slot);
    slot->handle = handles_->AcquireForSet();
    if (!slot->handle.easy) {
      return std::unexpected(slot->transfer->Failed("cannot create a transfer"));
    }
    slots.push_back(std::move(slot));
  }
  const headSlot& first = *slots.front();  // its chain names a failure of the set itself

  MultiHandle multi(curl_multi_init());
  if (!multi) return std::unexpected(first.transfer->Failed("cannot create a transfer set"));
  for (CURLMoption option : {CURLMOPT_MAX_TOTAL_CONNECTIONS, CURLMOPT_MAXCONNECTS}) {
    const CURLMcode set = curl_multi_setopt(multi.get(), option, static_cast<long>(maxConnections));
    if (set != CURLM_OK) return std::unexpected(first.transfer->Failed(curl_multi_strerror(set)));
  }
  // Takes every easy handle out of the set, whatever way we leave, before either goes.
  struct detach {
    CURLM* multi;
    std::vector<std::unique_ptr<headSlot>>& slots;
    ~detach() {
      for (auto& slot : slots) {
        if (slot->handle.easy) curl_multi_remove_handle(multi, slot->handle.easy.get());
      }
    }
  } detached{multi.get(), slots};

  // Puts the next request of the slot's chain into the set.
  auto launch = [&](headSlot& slot) -> Result<void> {
    Result<void> begun = slot.transfer->Begin(slot.handle.easy.get());
    if (!begun) return begun;
    const CURLMcode added = curl_multi_add_handle(multi.get(), slot.handle.easy.get());
    if (added != CURLM_OK) {
      return std::unexpected(slot.transfer->Failed(curl_multi_strerror(added)));
    }
    return {};
  };
  for (auto& slot : slots) {
    Result<void> launched = launch(*slot);
    if (!launched) return launched;
  }

  // Ends the slot's request, then follows its redirect, or hands its reply on and starts the
  // next address.
  std::size_t done = 0;
  auto advance = [&](headSlot& slot, CURLcode rc) -> Result<void> {
    Result<Transfer::Next> step = slot.transfer->Finish(rc);
    if (!step && !onFailure) return std::unexpected(step.error());
    if (step && *step == Transfer::Next::kFollow) return launch(slot);
    Result<void> handled =
        step ? onReply(slot.index, slot.transfer->Reply()) : onFailure(slot.index, step.error());
    if (!handled) return handled;
    ++done;
    if (next == urls.size()) return {};
    nextChain(slot);
    return launch(slot);
  };
  std::optional<Error> failure;
  auto onDone = [&](CURL* easy, CURLcode rc) {
    for (auto& slot : slots) {
      if (slot->handle.easy.get() != easy) continue;
      Result<void> went = advance(*slot, rc);
      if (!went) failure = went.error();
      break;
    }
    return !failure && done < urls.size();
  };
  Result<DriveEnd> end = DriveTransfers(multi.get(), stop, onDone);
  if (failure) return std::unexpected(*failure);
  if (!end || *end == DriveEnd::kStopped) {
    // The chains still in the set end here; the first of them names the error.
    const Transfer* named = &*first.transfer;
    for (auto& slot : slots) {
      if (slot->transfer->InFlight()) {
        named = &*slot->transfer;
        break;
      }
    }
    if (!end && !stop.stop_requested()) {
      return std::unexpected(named->Failed(end.error().message()));
    }
    return std::unexpected(named->StopError());
  }
  // Every chain ended cleanly, so every handle is out of the set and fit to serve again.
  for (auto& slot : slots) handles_->Release(std::move(slot->handle));
  return {};
}

}  // namespace brelvantis::http
