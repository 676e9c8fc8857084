// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <functional>
#include <stop_token>

#include "core/error.h"

namespace brelvantis::http {

// Why DriveTransfers came back.
enum class DriveEnd {
  kFinished,  // onDone asked for no more
  kStopped,   // stop was requested: the transfers still in the set have not finished
};

// Told of each transfer of the set that ends, with its result, once it is out of the set; it
// may add transfers to the set, and returns false when the drive is over.
using OnTransferDone = std::function<bool(CURL* easy, CURLcode result)>;

// Runs the transfers in multi from the calling thread until onDone returns false or stop is
// requested (which wakes it at once, however quiet the transfers), leaving what has not
// finished in the set for the caller to take out; an error is the multi handle's own failure
// in libcurl's words, for the caller's error text.
Result<DriveEnd> DriveTransfers(CURLM* multi, const std::stop_token& stop,
                                const OnTransferDone& onDone);

}  // namespace brelvantis::http
