// SPDX-License-Identifier: MIT
#include <memory>
#include <optional>
#include <vector>

#include "http/client.h"
#include "http/curl_handles.h"
#include "http/transfer.h"

namespace brelvantis::http {
namespace {

// One connection's worth of the batch: an easy handle and the chain of the address it is on.
struct headSlot {
  EasyHandle handle;
  std::size_t index = 0;
  std::optional<Transfer> transfer;  // remade for every address
};

}  // namespace

Result<void> Client::HeadEach(
    const std::vector<std::string>& urls, std::size_t maxConnections,
    const std::function<Result<void>(std::size_t index, const Response&)>& onReply,
    std::stop_token stop) {
  if (urls.empty()) return {};
  if (maxConnections == 0) maxConnections = 1;
  MultiHandle multi(curl_multi_init());
  if (!multi) return Fail("HEAD: cannot create a transfer set");
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(maxConnections));
  curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(maxConnections));

  const std::size_t slotCount = std::min(maxConnections, urls.size());
  // Declared after multi, so the slots' easy handles are cleaned up before it, and Detach
  // below takes them out of it before either goes.
  std::vector<std::unique_ptr<headSlot>> slots;
  std::size_t next = 0;

  // Puts the next request of the slot's chain into the set.
  auto launch = [&](headSlot& slot) -> Result<void> {
    Result<void> begun = slot.transfer->Begin(slot.handle.get());
    if (!begun) return begun;
    if (curl_multi_add_handle(multi.get(), slot.handle.get()) != CURLM_OK) {
      return std::unexpected(slot.transfer->Failed("cannot start the transfer"));
    }
    return {};
  };
  auto startNext = [&](headSlot& slot) -> Result<void> {
    slot.index = next++;
    slot.transfer.emplace(options_, cookies_.get(), Method::kHead, urls[slot.index], nullptr,
                          nullptr, stop);
    return launch(slot);
  };

  // Removes every easy handle from the multi handle, whatever way we leave.
  struct Detach {
    CURLM* multi;
    std::vector<std::unique_ptr<headSlot>>& slots;
    ~Detach() {
      for (auto& slot : slots) curl_multi_remove_handle(multi, slot->handle.get());
    }
  } detach{multi.get(), slots};

  for (std::size_t i = 0; i < slotCount; ++i) {
    auto slot = std::make_unique<headSlot>();
    slot->handle.reset(curl_easy_init());
    if (!slot->handle) return Fail("HEAD: cannot create a transfer");
    slots.push_back(std::move(slot));
    Result<void> started = startNext(*slots.back());
    if (!started) return started;
  }

  // A stop request wakes the wait below at once; the progress callbacks alone would take up
  // to a second on quiet connections.
  CURLM* rawMulti = multi.get();
  std::stop_callback wake(stop, [rawMulti] { curl_multi_wakeup(rawMulti); });
  std::size_t done = 0;
  while (done < urls.size()) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) return Fail(std::string("HEAD: ") + curl_multi_strerror(mc));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      headSlot* slot = nullptr;
      for (auto& candidate : slots) {
        if (candidate->handle.get() == msg->easy_handle) slot = candidate.get();
      }
      if (!slot) continue;
      CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi.get(), slot->handle.get());
      Result<Transfer::Next> step = slot->transfer->Finish(result);
      if (!step) return std::unexpected(step.error());
      if (*step == Transfer::Next::kFollow) {
        Result<void> followed = launch(*slot);
        if (!followed) return followed;
        continue;
      }
      Result<void> handled = onReply(slot->index, slot->transfer->Reply());
      if (!handled) return handled;
      ++done;
      if (next < urls.size()) {
        Result<void> started = startNext(*slot);
        if (!started) return started;
      }
    }
    if (done == urls.size()) break;
    if (stop.stop_requested()) {
      // The chains still in the set end here; the first of them names the error.
      for (auto& slot : slots) {
        if (slot->transfer && slot->transfer->InFlight()) {
          return std::unexpected(slot->transfer->StopError());
        }
      }
      return std::unexpected(slots.front()->transfer->StopError());
    }
    mc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) return Fail(std::string("HEAD: ") + curl_multi_strerror(mc));
  }
  return {};
}

}  // namespace brelvantis::http
