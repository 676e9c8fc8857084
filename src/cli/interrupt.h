// SPDX-License-Identifier: MIT
#pragma once

#include <stop_token>

namespace brelvantis::cli {

// Takes SIGINT and SIGTERM in one watcher thread. Until CatchInterrupts they end the process
// at once, as they would without the watcher. Call once, first thing in main, before any
// other thread exists: the two signals are blocked in every thread made afterwards.
void WatchInterrupts();

// From now on SIGINT and SIGTERM become a stop request instead of ending the process on the
// spot, so a download can stop its transfers, keep its complete parts and say where they are.
// Only work that watches InterruptToken() may follow: anything else would not be stopped.
// A second signal still ends the process at once.
void CatchInterrupts();

// Stopped once SIGINT or SIGTERM has arrived.
std::stop_token InterruptToken();

// The signal that stopped the run, or 0.
int InterruptSignal();

// Makes hook run first whenever a signal ends the process (DieBySignal), for what must not be
// left as it is, such as a terminal's echo turned off; nullptr removes it. One hook at a time;
// it must be async-signal-safe, and may run on another thread than the one that set it.
void SetSignalExitHook(void (*hook)());

// Ends the process as killed by sig (a shell then shows status 128 + sig: 130, 143), after the
// exit hook. It writes nothing and waits for no lock, so it ends even a process whose output is
// blocked; whatever must be seen is flushed by the caller first.
[[noreturn]] void DieBySignal(int sig);

}  // namespace brelvantis::cli
