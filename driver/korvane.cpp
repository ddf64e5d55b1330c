#include "driver/korvane.h"

#include "driver/console.h"
#include "driver/interrupt.h"
#include "driver/pump.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

int runKorvane(int argc, char** argv) {
#if defined(_WIN32)
  // The texts carry their own line ends: no second translation by the C runtime.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
#endif
  claimStandardStreams();
  chooseConsoleCharset();
  watchInterrupts();
  printBanner();
  printSettings();
  if (argc != 2) {
    printUsage();
    return STATUS_USAGE;
  }
  const RunStatus status = runBlockPump(argv[1]);
  // An interrupt that came after the last block still ends the run as interrupted: the pieces
  // are whole, and whoever ran it learns that it was stopped.
  if (pendingInterrupt() != 0) endByInterrupt();
  return status;
}
