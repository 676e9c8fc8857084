#include "cli/list_command.h"

namespace brelvantis::cli {

void doList(const std::string& /*show*/) {}

}  // namespace brelvantis::cli
