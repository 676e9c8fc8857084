#include <deque>
#include <optional>
#include <vector>

#include "http/client.h"
#include "http/curl_handles.h"

namespace brelvantis::http {
namespace {

// One HEAD transfer of the batch, with the headers of its latest reply.
struct HeadSlot {
  EasyHandle handle;
  std::size_t index = 0;
  Response response;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

std::size_t onSlotHeader(char* data, std::size_t size, std::size_t count, void* user) {
  HeadSlot& slot = *static_cast<HeadSlot*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    slot.response.headers.clear();  // a redirect or 100 Continue: only the last reply counts
    return length;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  slot.response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return length;
}

}  // namespace

Result<void> Client::HeadEach(
    const std::vector<std::string>& urls, std::size_t maxConnections,
    const std::function<Result<void>(std::size_t index, const Response&)>& onReply) {
  if (urls.empty()) return {};
  if (maxConnections == 0) maxConnections = 1;
  MultiHandle multi(curl_multi_init());
  if (!multi) return Fail("HEAD: cannot create a transfer set");
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, static_cast<long>(maxConnections));
  curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, static_cast<long>(maxConnections));

  const std::size_t slotCount = std::min(maxConnections, urls.size());
  // Declared after multi, so the slots' easy handles are cleaned up before it, and Detach
  // below takes them out of it before either goes.
  std::vector<std::unique_ptr<HeadSlot>> slots;
  std::size_t next = 0;

  auto start = [&](HeadSlot& slot) -> Result<void> {
    slot.index = next++;
    slot.response = Response{};
    slot.response.url = urls[slot.index];
    slot.errorBuffer[0] = '\0';
    CURL* h = slot.handle.get();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_URL, urls[slot.index].c_str());
    set(CURLOPT_NOBODY, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, slot.errorBuffer);
    set(CURLOPT_HEADERFUNCTION, &onSlotHeader);
    set(CURLOPT_HEADERDATA, &slot);
    // Segment hosts may redirect; the same ten-hop bound as single requests.
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 9L);
    set(CURLOPT_PROTOCOLS_STR, kWebProtocols);
    // Through an https proxy tunnel, the proxy's own reply is not the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
    if (options_.connectTimeoutSeconds > 0)
      set(CURLOPT_CONNECTTIMEOUT, options_.connectTimeoutSeconds);
    if (options_.lowSpeedSeconds > 0) {
      set(CURLOPT_LOW_SPEED_LIMIT, options_.lowSpeedBytesPerSecond);
      set(CURLOPT_LOW_SPEED_TIME, options_.lowSpeedSeconds);
    }
    if (rc != CURLE_OK)
      return Fail("HEAD " + RedactUrl(urls[slot.index]) + ": " + curl_easy_strerror(rc));
    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) {
      return Fail("HEAD " + RedactUrl(urls[slot.index]) + ": cannot start the transfer");
    }
    return {};
  };

  // Removes every easy handle from the multi handle, whatever way we leave.
  struct Detach {
    CURLM* multi;
    std::vector<std::unique_ptr<HeadSlot>>& slots;
    ~Detach() {
      for (auto& slot : slots) curl_multi_remove_handle(multi, slot->handle.get());
    }
  } detach{multi.get(), slots};

  for (std::size_t i = 0; i < slotCount; ++i) {
    auto slot = std::make_unique<HeadSlot>();
    slot->handle.reset(curl_easy_init());
    if (!slot->handle) return Fail("HEAD: cannot create a transfer");
    slots.push_back(std::move(slot));
    Result<void> started = start(*slots.back());
    if (!started) return started;
  }

  std::size_t done = 0;
  while (done < urls.size()) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) return Fail(std::string("HEAD: ") + curl_multi_strerror(mc));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      HeadSlot* slot = nullptr;
      for (auto& candidate : slots) {
        if (candidate->handle.get() == msg->easy_handle) slot = candidate.get();
      }
      if (!slot) continue;
      CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi.get(), slot->handle.get());
      if (result != CURLE_OK) {
        std::string what = slot->errorBuffer[0] ? slot->errorBuffer : curl_easy_strerror(result);
        return Fail("HEAD " + RedactUrl(urls[slot->index]) + ": " + what);
      }
      long status = 0;
      curl_easy_getinfo(slot->handle.get(), CURLINFO_RESPONSE_CODE, &status);
      slot->response.status = status;
      Result<void> handled = onReply(slot->index, slot->response);
      if (!handled) return handled;
      ++done;
      if (next < urls.size()) {
        Result<void> started = start(*slot);
        if (!started) return started;
      }
    }
    if (done < urls.size()) {
      mc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
      if (mc != CURLM_OK) return Fail(std::string("HEAD: ") + curl_multi_strerror(mc));
    }
  }
  return {};
}

}  // namespace brelvantis::http
