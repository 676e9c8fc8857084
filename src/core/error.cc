// SPDX-License-Identifier: MIT
#include "core/error.h"

namespace brelvantis {

const Error& NotFound() {
  static const Error notFound("Not found");  // function-local: no init-order surprises
  return notFound;
}

const Error& Cancelled() {
  static const Error cancelled("cancelled");
  return cancelled;
}

const Error& OutOfMemory() {
  static const Error outOfMemory("out of memory");
  return outOfMemory;
}

}  // namespace brelvantis
