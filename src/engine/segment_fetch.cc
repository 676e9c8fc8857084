// SPDX-License-Identifier: MIT
#include "engine/segment_fetch.h"

#include <utility>

namespace brelvantis::engine {

Result<int64_t> SavePart(const fragment& frag, http::Client& client, PartSink& sink,
                         const http::RetryPolicy& retry, std::stop_token stop) {
  const http::RetriedRequest<int64_t> request{
      .method = "GET",
      .url = frag.url,
      .attempt = [&](const http::Retrier&) -> Result<int64_t> {
        Result<int64_t> saved = frag.Save(client, sink, stop);
        if (!saved) return saved;
        // A body without a length that its connection cut ends "well": only its count tells.
        if (Result<void> whole = sink.CheckComplete(); !whole) {
          sink.Discard();  // no size check may take what it holds
          return Forward(whole.error());
        }
        return saved;
      },
      .judgedBy = [&](const Result<int64_t>&) { return sink.Refused(); },
      // Before the wait, so the progress line does not show the failed try's bytes meanwhile.
      .restart = [&] { sink.Restart(); },
  };
  return http::RunWithRetries(retry, stop, request);
}

}  // namespace brelvantis::engine
