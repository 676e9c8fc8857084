#include "cli/service_client.h"

#include <memory>

#include "cli/build_settings.h"
#include "engine/plain_client.h"
#include "http/client.h"
#include "service/context.h"

namespace brelvantis::cli {
namespace {

struct ServiceClient {
  http::Client web{http::ClientOptions{.keepCookies = true}};
  http::Client cdn{engine::PlainClientOptions()};
  service::Context context{web, cdn, kBaseUrl, kCdnHost};
  service::Client client{context};
};

// Never released: the commands end the process while it is in use, from any thread's view.
ServiceClient* instance = nullptr;

}  // namespace

void StartServiceClient() {
  if (instance == nullptr) instance = new ServiceClient();
}

service::Client& brelvantisClient() { return instance->client; }

const std::string& serviceBaseUrl() { return instance->context.baseUrl; }

}  // namespace brelvantis::cli
