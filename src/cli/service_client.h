// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>

#include "http/client.h"
#include "http/retry.h"
#include "service/brelvantis_client.h"
#include "service/context.h"

namespace brelvantis::cli {

// The service client for the servers this program was built for, with its own cookie-keeping
// web client: one per command, made when the command starts. Everything it makes (a Series, an
// Episode, the streams they open) points into it, so it outlives them.
class ServiceClient {
 public:
  // retry is how page GETs and the streams opened are tried again when they fail transiently
  // (the user's -retries); which requests, and how long to wait, is theirs. Every request it
  // makes, and every wait between tries, hears the run's stop (InterruptToken()).
  explicit ServiceClient(http::RetryPolicy retry = {});
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  service::Client& brelvantisClient() { return client_; }

  // The servers, the web client and the retry policy the client works with.
  const service::Context& Context() const { return context_; }

  // The web site's base address the program was built for ("http://host", no trailing slash).
  const std::string& BaseUrl() const { return context_.baseUrl; }

 private:
  // The web client comes with its layer's limits, and the engine makes its own client; the
  // front end only says where the servers are and how often to try again.
  std::unique_ptr<http::Client> web_;
  service::Context context_;
  service::Client client_;
};

}  // namespace brelvantis::cli
