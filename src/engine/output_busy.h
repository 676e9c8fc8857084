// SPDX-License-Identifier: MIT
#pragma once

#include "core/error.h"

namespace brelvantis::engine {

// The kind of the error a download fails with at once when another run is downloading the same
// output name (it holds that name's lock): Is(OutputBusy()) tells it from every other failure.
const Error& OutputBusy();

}  // namespace brelvantis::engine
