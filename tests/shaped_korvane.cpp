// korvane with the scan's shape that KORVANE_TEST_SHAPE names (tests/scan_shapes.h): the shipped
// program's run in every other respect.
#include <stdio.h>

#include "driver/korvane.h"
#include "scan/shape.h"
#include "tests/scan_shapes.h"

int main(int argc, char** argv) {
  if (!setScanShape(KORVANE_TEST_SHAPE)) {
    fputs("the test shape is not one the scan can run with\n", stderr);
    return 1;
  }
  return runKorvane(argc, argv);
}
