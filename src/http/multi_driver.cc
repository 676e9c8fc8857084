// SPDX-License-Identifier: MIT
#include "http/multi_driver.h"

namespace brelvantis::http {

Result<DriveEnd> DriveTransfers(CURLM* multi, const std::stop_token& stop,
                                const OnTransferDone& onDone) {
  // The wait below is where a quiet transfer spends its time, and libcurl consults the
  // progress callbacks only about once a second while nothing arrives: a stop request must
  // end the wait itself.
  std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) return Fail(curl_multi_strerror(mc));
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // Read both before the handle leaves the set: that frees the message.
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi, easy);
      if (!onDone(easy, result)) return DriveEnd::kFinished;
    }
    if (stop.stop_requested()) return DriveEnd::kStopped;
    mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    if (mc != CURLM_OK) return Fail(curl_multi_strerror(mc));
  }
}

}  // namespace brelvantis::http
