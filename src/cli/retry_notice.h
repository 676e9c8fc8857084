// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "http/retry.h"

namespace brelvantis::cli {

// What a try again says before its wait: "retrying GET http://host/a in 0.5 s (try 2 of 4):
// 503", with the status of the reply that refused the try, else the try's error text.
std::string RetryMessage(const http::RetryNotice& notice);

// What a round of the size pass says before its wait: "retrying 3 HEAD requests in 1.0 s (try 2
// of 4)".
std::string RetryRoundMessage(const http::RetryRoundNotice& notice);

// The retry policy of the user's -retries whose observers write each message above to err as a
// fatal line does (date and time first, the text made terminal-safe), one whole line at a time
// whichever worker tells it. err must outlive every request made with the policy.
http::RetryPolicy ToldRetryPolicy(int32_t retries, std::ostream& err);

}  // namespace brelvantis::cli
