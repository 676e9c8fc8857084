// SPDX-License-Identifier: MIT
#include "cli/service_client.h"

#include <memory>

#include "cli/build_settings.h"
#include "http/client.h"
#include "service/context.h"
#include "service/web_client.h"

namespace brelvantis::cli {
namespace {

// The web client comes with its layer's limits, and the engine makes its own client; the
// front end only says where the servers are.
struct ServiceClient {
  std::unique_ptr<http::Client> web = service::NewWebClient();
  service::Context context{*web, kBaseUrl, kCdnHost};
  service::Client client{context};
};

// Never released: a signal can end the process from the watcher thread while it is in use.
ServiceClient* instance = nullptr;

}  // namespace

void StartServiceClient() {
  if (instance == nullptr) instance = new ServiceClient();
}

service::Client& brelvantisClient() { return instance->client; }

const service::Context& ServiceContext() { return instance->context; }

void SetRetries(int32_t retries) { instance->context.retry.retries = retries; }

const std::string& ServiceBaseUrl() { return instance->context.baseUrl; }

}  // namespace brelvantis::cli
