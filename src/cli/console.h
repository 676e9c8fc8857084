// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <ostream>

namespace brelvantis::cli {

// Where a command writes: the two streams Dispatch is handed, and nothing else.
struct Console {
  std::ostream& out;  // what the command says and draws
  std::ostream& err;  // usage texts and fatal lines
  // Whether out would take a line now without waiting; the progress line skips a redraw while
  // it would not. Unset: out always takes it.
  std::function<bool()> outTakesLine;
};

}  // namespace brelvantis::cli
