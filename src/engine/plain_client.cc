// SPDX-License-Identifier: MIT
#include "engine/plain_client.h"

namespace brelvantis::engine {

http::Client& PlainClient() {
  // Never released: a signal can end the process while a worker is still using it.
  static http::Client* const client = new http::Client(PlainClientOptions());
  return *client;
}

}  // namespace brelvantis::engine
