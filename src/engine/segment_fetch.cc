// SPDX-License-Identifier: MIT
#include "engine/segment_fetch.h"

#include <utility>

namespace brelvantis::engine {

Result<int64_t> SavePart(const fragment& frag, http::Client& client, PartSink& sink,
                         const http::RetryPolicy& retry, std::stop_token stop) {
  http::Retrier retrier(retry, stop);
  for (;;) {
    Result<int64_t> saved = frag.Save(client, sink, stop);
    if (saved || !retrier.WouldRetry(saved.error(), sink.Refused())) return saved;
    // Before the wait, so the progress line does not show the failed try's bytes meanwhile.
    sink.Restart();
    Result<bool> again = retrier.Again(saved.error(), sink.Refused());
    if (!again) return Forward(again.error());
  }
}

}  // namespace brelvantis::engine
