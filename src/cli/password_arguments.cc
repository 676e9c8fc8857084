// SPDX-License-Identifier: MIT
#include "cli/password_arguments.h"

#include <cstring>
#include <string_view>

namespace brelvantis::cli {
namespace {

void blank(char* text) { std::memset(text, '*', std::strlen(text)); }

}  // namespace

void HidePasswordArguments(std::span<char*> args) {
  // Every place the option parser could take a password from is covered, and a few it would
  // not (after the first positional argument, or as another option's value): hiding one of
  // those too costs nothing, as the run reads its own copy.
  for (std::size_t i = 0; i < args.size(); ++i) {
    char* const arg = args[i];
    const std::string_view text(arg);
    const std::size_t dashes = text.starts_with("--") ? 2 : text.starts_with("-") ? 1 : 0;
    if (dashes == 0) continue;
    const std::string_view name = text.substr(dashes);
    if (name == "password") {
      if (i + 1 < args.size()) blank(args[++i]);  // the value, whatever it looks like
    } else if (name.starts_with("password=")) {
      blank(arg + dashes + std::strlen("password="));
    }
  }
}

}  // namespace brelvantis::cli
