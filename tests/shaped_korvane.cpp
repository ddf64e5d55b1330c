// korvane with the scan's shape that KORVANE_TEST_SHAPE names (tests/scan_shapes.h): the shipped
// program's run in every other respect. With KORVANE_ORACLE_REPORT set (to a file's name), and
// more than one thread, every frame a later decoder gives is checked against the run's own
// decoder's (tests/frame_oracle.h), and what the check met is written to that file.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "driver/korvane.h"
#include "scan/shape.h"
#include "tests/frame_oracle.h"
#include "tests/scan_shapes.h"

int main(int argc, char** argv) {
  if (!setScanShape(KORVANE_TEST_SHAPE)) {
    fputs("the test shape is not one the scan can run with\n", stderr);
    return 1;
  }
  const char* report = getenv("KORVANE_ORACLE_REPORT");
  const char* threads = getenv("KORVANE_THREADS");
  if (report != nullptr && argc == 2 && (threads == nullptr || strcmp(threads, "1") != 0) &&
      !installFrameOracle(argv[1], report)) {
    // An input the check cannot decode is no run to check: the program is left to say why.
    FILE* file = fopen(report, "w");
    if (file != nullptr) {
      fputs("no check\n", file);
      (void)fclose(file);
    }
  }
  return runKorvane(argc, argv);
}
