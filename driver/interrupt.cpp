#include "driver/interrupt.h"

#include <signal.h>
#include <stdlib.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

volatile sig_atomic_t pendingSignal = 0;

void noteSignal(int signalNumber) { pendingSignal = signalNumber; }

#if defined(_WIN32)
const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGBREAK};
#else
const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};
#endif

}  // namespace

void watchInterrupts() {
#if defined(_WIN32)
  for (const int signalNumber : INTERRUPTS) (void)signal(signalNumber, noteSignal);
#else
  (void)signal(SIGPIPE, SIG_IGN);
  for (const int signalNumber : INTERRUPTS) {
    struct sigaction action = {};
    if (sigaction(signalNumber, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action.sa_handler = noteSignal;
    // Writes and reads in progress go on; the pump sees the note after the block.
    action.sa_flags = SA_RESTART;
    (void)sigemptyset(&action.sa_mask);
    (void)sigaction(signalNumber, &action, nullptr);
  }
#endif
}

int pendingInterrupt() { return pendingSignal; }

void endByInterrupt() {
  const int signalNumber = pendingSignal;
  (void)signal(signalNumber, SIG_DFL);
  (void)raise(signalNumber);
  // Only where the default action does not end the process: the shells' status for it.
  _exit(128 + signalNumber);
}
