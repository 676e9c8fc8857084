// SPDX-License-Identifier: MIT
#pragma once

#include <stop_token>

namespace brelvantis::cli {

// SIGINT and SIGTERM become a stop request instead of ending the process on the spot, so a
// download can stop its transfers, keep its complete parts and say where they are. Call
// once, first thing in main, before any other thread exists: the two signals are blocked in
// every thread and one watcher thread takes them.
void WatchInterrupts();

// Stopped once SIGINT or SIGTERM has arrived.
std::stop_token InterruptToken();

// The signal that stopped the run, or 0.
int InterruptSignal();

// Ends the process as killed by sig (a shell then shows status 128 + sig: 130, 143).
[[noreturn]] void DieBySignal(int sig);

}  // namespace brelvantis::cli
