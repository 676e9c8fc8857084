// SPDX-License-Identifier: MIT
#include "cli/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace brelvantis::cli {
namespace {

// Never destroyed: the watcher may use it while the process ends.
std::stop_source& interrupts() {
  static std::stop_source* const source = new std::stop_source;
  return *source;
}
std::atomic<int> caught{0};
std::atomic<bool> catching{false};
std::atomic<void (*)()> exitHook{nullptr};

sigset_t watchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void WatchInterrupts() {
  interrupts();  // made before any thread can ask for it
  const sigset_t set = watchedSignals();
  // Every thread made from now on inherits the mask, so only the watcher takes the signals.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    if (!catching.load()) DieBySignal(sig);
    caught.store(sig);
    // The stop's callbacks run on this thread. They only wake waits (a curl poll, a queue), so
    // none can hold the watcher away from the second signal.
    interrupts().request_stop();
    // A second signal while the run winds down ends it at once.
    while (sigwait(&set, &sig) != 0) {
    }
    DieBySignal(sig);
  }).detach();
}

void CatchInterrupts() { catching.store(true); }

std::stop_token InterruptToken() { return interrupts().get_token(); }

int InterruptSignal() { return caught.load(); }

void SetSignalExitHook(void (*hook)()) { exitHook.store(hook); }

void DieBySignal(int sig) {
  if (void (*hook)() = exitHook.exchange(nullptr)) hook();
  // No stdio here, not even a flush: a thread blocked writing to a full pipe holds stdout's
  // lock, and a second Ctrl-C must end the process all the same.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  // Only reached if the signal could not end us: the same status a shell would show.
  std::_Exit(128 + sig);
}

}  // namespace brelvantis::cli
