// SPDX-License-Identifier: MIT
#include "cli/service_client.h"

#include <utility>

#include "cli/build_settings.h"
#include "cli/interrupt.h"
#include "service/web_client.h"

namespace brelvantis::cli {

ServiceClient::ServiceClient(http::RetryPolicy retry)
    : web_(service::NewWebClient()),
      context_{*web_, kBaseUrl, kCdnHost, std::move(retry), InterruptToken()},
      client_(context_) {}

}  // namespace brelvantis::cli
