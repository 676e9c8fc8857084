// SPDX-License-Identifier: MIT
#pragma once

#include "http/client.h"
#include "service/context.h"
#include "support/replica_server.h"

namespace brelvantis::service {

// A replica web site on loopback and the context a real run would have, pointed at it.
struct ServiceEnv {
  testing::ReplicaServer server;
  http::Client web{http::ClientOptions{.keepCookies = true}};
  Context context{web, server.Origin(), server.HostPort()};
};

}  // namespace brelvantis::service
