// SPDX-License-Identifier: MIT
// brelvantis-replica: the demo show on a loopback server, for trying the program by hand and
// for the demo script. The program reaches it as its HTTP proxy, under the real host names:
//
//   brelvantis-replica --stream-dir DIR [--port N] [--segment-delay-ms N]
//                      [--require-login EMAIL:PASSWORD]
//   http_proxy=http://127.0.0.1:PORT brelvantis list demo-show
//
// It prints the port it listens on as one line on standard output and serves until SIGTERM
// or SIGINT.

#include <signal.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "support/demo_scenario.h"
#include "support/replica_server.h"

namespace {

using brelvantis::testing::DemoScenario;

constexpr const char* kUsage =
    "usage: brelvantis-replica --stream-dir DIR [--port N] [--segment-delay-ms N]\n"
    "                          [--require-login EMAIL:PASSWORD]\n";

struct Settings {
  DemoScenario scenario;
  int port = 0;  // 0: any free port
};

std::optional<int> parseCount(std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<Settings> parseArgs(int argc, char** argv) {
  Settings settings;
  settings.scenario.baseUrl = "http://www.brelvantis.com";
  settings.scenario.cdnHost = "cdn.brelvantis.com";
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (name == "--stream-dir") {
      settings.scenario.streamDir = value;
    } else if (name == "--port") {
      std::optional<int> port = parseCount(value);
      if (!port || *port > 65535) return std::nullopt;
      settings.port = *port;
    } else if (name == "--segment-delay-ms") {
      std::optional<int> delay = parseCount(value);
      if (!delay) return std::nullopt;
      settings.scenario.segmentDelay = std::chrono::milliseconds(*delay);
    } else if (name == "--require-login") {
      const std::size_t colon = value.find(':');
      if (colon == std::string::npos) return std::nullopt;
      settings.scenario.accounts = {{value.substr(0, colon), value.substr(colon + 1)}};
      settings.scenario.requireLogin = true;
    } else {
      return std::nullopt;
    }
  }
  if (settings.scenario.streamDir.empty()) return std::nullopt;
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Settings> settings = parseArgs(argc, argv);
  if (!settings) {
    std::fputs(kUsage, stderr);
    return 2;
  }

  // Block the stop signals before any server thread exists: every thread inherits the mask,
  // so the signals stay pending until sigwait below takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    brelvantis::testing::ReplicaServer server(settings->port);
    brelvantis::testing::InstallDemo(server, settings->scenario);
    std::printf("%d\n", server.Port());
    std::fflush(stdout);
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brelvantis-replica: %s\n", e.what());
    return 1;
  }
  return 0;
}
