#include "driver/console.h"
#include "driver/pump.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The texts carry their own line ends: no second translation by the C runtime.
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
#endif
  printBanner();
  printSettings();
  if (argc != 2) {
    printUsage();
    return STATUS_USAGE;
  }
  return runBlockPump(argv[1]);
}
