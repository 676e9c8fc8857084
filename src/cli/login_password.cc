// SPDX-License-Identifier: MIT
#include "cli/login_password.h"

#include <cstdlib>
#include <optional>

#include "cli/netrc_file.h"
#include "cli/password_prompt.h"
#include "cli/terminal_text.h"

namespace brelvantis::cli {

std::string NetrcMachine(std::string_view baseUrl) {
  const std::size_t schemeEnd = baseUrl.find("://");
  std::string_view host =
      schemeEnd == std::string_view::npos ? baseUrl : baseUrl.substr(schemeEnd + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.starts_with("[")) {  // an IPv6 address keeps its brackets and its colons
    if (const std::size_t close = host.find(']'); close != std::string_view::npos) {
      host = host.substr(0, close + 1);
    }
  } else {
    host = host.substr(0, host.find(':'));
  }
  std::string machine(host);
  for (char& c : machine) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return machine;
}

Result<std::string> FindLoginPassword(const std::string& email, std::string_view baseUrl) {
  const std::string path = NetrcPath(std::getenv("NETRC"), std::getenv("HOME"));
  if (!path.empty()) {
    Result<std::optional<std::string>> fromFile =
        ReadNetrcPassword(path, NetrcMachine(baseUrl), email);
    if (!fromFile) return Forward(fromFile.error());
    if (*fromFile) return **fromFile;
  }
  std::optional<std::string> typed = PromptPassword("Password for " + TerminalSafe(email) + ": ");
  return typed.value_or("");
}

}  // namespace brelvantis::cli
