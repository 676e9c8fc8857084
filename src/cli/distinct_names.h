// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace brelvantis::cli {

// The name of item index with tag (" (2)") at its end; tag "" gives the item's own name.
using TaggedName = std::function<std::string(std::size_t index, const std::string& tag)>;

// The output names of count items of one command, in their order, no two alike. An item keeps
// its own name unless an earlier item has it; it then gets the first of nameOf(index, " (2)"),
// nameOf(index, " (3)"), ... that no earlier item has and that is no later item's own name, so
// the same list in the same order always gives the same names.
std::vector<std::string> DistinctNames(std::size_t count, const TaggedName& nameOf);

}  // namespace brelvantis::cli
