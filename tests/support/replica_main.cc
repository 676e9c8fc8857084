#include <csignal>
#include <cstdio>
#include <thread>

#include "support/replica_server.h"

// Placeholder: serves nothing until a scenario is installed.
int main() {
  // Block the stop signals before any server thread exists, so sigwait below receives them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  brelvantis::testing::ReplicaServer server;
  std::printf("%d\n", server.Port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
