#include "driver/interrupt.h"

#include <signal.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

volatile sig_atomic_t pendingSignal = 0;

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
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      pendingSignal = SIGTERM;
      Sleep(4500);  // the process ends from the main thread long before this
      return TRUE;
    default:
      return FALSE;
  }
}
#else
const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

void noteSignal(int signalNumber) { pendingSignal = signalNumber; }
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
    // Writes and reads in progress go on; the pump sees the note after the block.
    action.sa_flags = SA_RESTART;
    (void)sigemptyset(&action.sa_mask);
    (void)sigaction(signalNumber, &action, nullptr);
  }
#endif
}

int pendingInterrupt() { return pendingSignal; }

void endByInterrupt() {
#if defined(_WIN32)
  // What Windows reports for a console program stopped by Ctrl-C (STATUS_CONTROL_C_EXIT).
  ExitProcess(0xC000013A);
#else
  const int signalNumber = pendingSignal;
  (void)signal(signalNumber, SIG_DFL);
  (void)raise(signalNumber);
  // Only where the default action does not end the process: the shells' status for it.
  _exit(128 + signalNumber);
#endif
}
