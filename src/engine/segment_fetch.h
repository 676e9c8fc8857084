// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <stop_token>

#include "core/error.h"
#include "engine/fragment.h"
#include "engine/part_sink.h"
#include "http/client.h"
#include "http/retry.h"

namespace brelvantis::engine {

// Saves frag into sink as fragment::Save does, and checks that the body had all of its length
// (PartSink::CheckComplete), trying again as retry allows when a try fails transiently (a body
// that ended short of its length does): each new try starts the part afresh and takes the
// failed try's bytes back from the progress. A part that ended short is deleted. The last
// try's error stands; a stop ends a wait between tries at once.
Result<int64_t> SavePart(const fragment& frag, http::Client& client, PartSink& sink,
                         const http::RetryPolicy& retry, std::stop_token stop = {});

}  // namespace brelvantis::engine
