// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "service/brelvantis_client.h"
#include "service/context.h"

namespace brelvantis::cli {

// Makes the process's one service client, with its cookie-keeping web client, for the servers
// this program was built for. Call once at start-up, before the command line is read; the
// objects live until the process ends.
void StartServiceClient();

// The client made by StartServiceClient.
service::Client& brelvantisClient();

// The servers and HTTP clients the service client works with.
const service::Context& ServiceContext();

// How many times the service client and the streams it opens try a request again when it
// fails transiently (the user's -retries); which requests, and how long to wait, is theirs.
void SetRetries(int32_t retries);

// The web site's base address the program was built for ("http://host", no trailing slash).
const std::string& ServiceBaseUrl();

}  // namespace brelvantis::cli
