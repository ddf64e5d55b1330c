#include "driver/interrupt.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

volatile sig_atomic_t pendingSignal = 0;
volatile sig_atomic_t deferred = 0;  // set once a piece may be on disk
// Read in the handler: a lock-free atomic is safe there.
std::atomic<const InterruptWaker*> waker{nullptr};
static_assert(ATOMIC_POINTER_LOCK_FREE == 2, "the handler reads the waker without a lock");

void wakeTheWaiting() {
  const InterruptWaker* current = waker.load();
  if (current != nullptr) current->wake(current->context);
}

#if defined(_WIN32)
// Windows tells a console program of Ctrl-C, Ctrl-Break and a closed console window on a thread
// of its own. Ctrl-C and Ctrl-Break are noted like a signal; a console that is closing ends the
// process as soon as this handler returns, so the handler holds it back (Windows allows about
// five seconds) while the pump finishes its block and removes the piece it was writing.
BOOL WINAPI noteConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      pendingSignal = SIGINT;
      if (deferred == 0) ExitProcess(CONTROL_C_EXIT);
      wakeTheWaiting();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      pendingSignal = SIGTERM;
      if (deferred == 0) ExitProcess(CONTROL_C_EXIT);
      wakeTheWaiting();
      Sleep(4500);  // the process ends from the main thread long before this
      return TRUE;
    default:
      return FALSE;
  }
}
#else
const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

// Before any piece exists there is nothing to clean up: the signal takes its course at once, even
// while korvane waits to open its input (a FIFO with no writer yet).
void noteSignal(int signalNumber) {
  pendingSignal = signalNumber;
  if (deferred != 0) {
    wakeTheWaiting();
    return;
  }
  (void)signal(signalNumber, SIG_DFL);
  (void)raise(signalNumber);  // delivered as soon as this handler returns
}
#endif

}  // namespace

void watchInterrupts() {
#if defined(_WIN32)
  // A program started with Ctrl-C ignored is not told of it: that stays so.
  (void)SetConsoleCtrlHandler(noteConsoleEvent, TRUE);
#else
  (void)signal(SIGPIPE, SIG_IGN);
  // A piece that grows past the file size limit (ulimit -f) would otherwise end the process in
  // the middle of a block; ignored, the write fails and is reported like a full disk.
  (void)signal(SIGXFSZ, SIG_IGN);
  for (const int signalNumber : INTERRUPTS) {
    struct sigaction action = {};
    if (sigaction(signalNumber, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) continue;
    action.sa_handler = noteSignal;
    // Not restarted: a read that waits on a slow input (a pipe, a FIFO) gives up, so that the
    // pump sees the note at once instead of when the next bytes come.
    action.sa_flags = 0;
    (void)sigemptyset(&action.sa_mask);
    (void)sigaction(signalNumber, &action, nullptr);
  }
#endif
}

void deferInterrupts() { deferred = 1; }

int pendingInterrupt() { return pendingSignal; }

void setInterruptWaker(const InterruptWaker* current) { waker.store(current); }

void endByInterrupt() {
#if defined(_WIN32)
  ExitProcess(CONTROL_C_EXIT);  // what Windows reports for a console program stopped by Ctrl-C
#else
  const int signalNumber = pendingSignal;
  (void)signal(signalNumber, SIG_DFL);
  (void)raise(signalNumber);
  // Only where the default action does not end the process: the shells' status for it.
  _exit(128 + signalNumber);
#endif
}
