#include "scan/shape.h"

#include "scan/stretch.h"

static ScanShape currentShape = SHIPPED_SCAN_SHAPE;

const ScanShape& scanShape() { return currentShape; }

bool setScanShape(const ScanShape& shape) {
  if (shape.stretchBlocks < 1 || shape.windowBlocks < 1 || shape.warmUpBlocks < 0 ||
      shape.minBlocks < 0 || shape.agreeFrames < 3 || frameCapacity(shape) < 2 * BLOCK_FRAMES)
    return false;
  currentShape = shape;
  return true;
}
