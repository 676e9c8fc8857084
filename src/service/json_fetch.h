// SPDX-License-Identifier: MIT
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http/client.h"
#include "http/retry.h"
#include "service/context.h"

namespace brelvantis::service {

// Decodes text as exactly one JSON value (white space around it allowed). The error names
// what was being read (what) and where the text went wrong, as "<what>: invalid JSON at byte 12:
// unexpected '<'"; no exception leaves this function.
Result<nlohmann::json> DecodeJson(std::string_view text, std::string_view what);

// GETs url and decodes its body as a JSON object. A status other than 200 gives NotFound()
// without reading the body; a top-level null gives an empty object; a body that is not JSON,
// or whose top level is another kind of value, gives the decoder's error, which names the
// address without its query string. A failed request gives the HTTP client's error. The result
// is always an object. retry: a transient failure, or a transient status, makes another try
// while the policy has one. A stop request cancels the request and any wait between tries.
Result<nlohmann::json> getJsonObject(http::Client& client, const std::string& url,
                                     const http::RetryPolicy& retry = {},
                                     std::stop_token stop = {});

// The same through the context's cookie-keeping client, with its retry policy and its stop.
Result<nlohmann::json> getJsonObject(const Context& context, const std::string& url);

}  // namespace brelvantis::service
