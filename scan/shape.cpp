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

StretchLayout layOutStretches(int64_t blocks, int threads, const ScanShape& shape) {
  int64_t count = blocks / shape.stretchBlocks + 1;
  if (threads > count) threads = static_cast<int>(count);
  // An hour of 128 kbit/s is 34 stretches of 4,096 blocks: 8 threads would take 5 rounds for 4.25
  // rounds' work. 40 of 3,462 blocks fill the rounds.
  const int64_t rounds = (count + threads - 1) / threads;
  int64_t size = (blocks + rounds * threads - 1) / (rounds * threads);
  if (size < 1) size = 1;
  count = blocks > 0 ? (blocks + size - 1) / size : 1;
  const StretchLayout even = {count, size, count, 0, 0};
  const int64_t shortest = 2 * (shape.warmUpBlocks + shape.windowBlocks);
  const int64_t quarter = size / 4, eighth = size / 8;
  if (threads < 2 || count < int64_t{2} * threads || quarter < shortest) return even;
  // The last round's blocks (at least threads - 1 stretches and a block, so at least a half for
  // each thread) in halves, then quarters, as many as fit, and eighths.
  const int64_t whole = count - threads;
  int64_t rest = blocks - whole * size - threads * (size / 2);
  if (eighth < shortest) {
    const int64_t quarters = (rest + quarter - 1) / quarter;
    return {whole + threads + quarters, size, whole, threads, quarters};
  }
  const int64_t quarters = rest / quarter < threads ? rest / quarter : threads;
  rest -= quarters * quarter;
  return {whole + threads + quarters + (rest + eighth - 1) / eighth, size, whole, threads,
          quarters};
}

int64_t stretchFirstBlock(const StretchLayout& layout, int64_t index) {
  if (index <= layout.whole) return index * layout.blocks;
  const int64_t half = layout.blocks / 2, afterWhole = layout.whole * layout.blocks;
  if (index <= layout.whole + layout.halves) return afterWhole + (index - layout.whole) * half;
  const int64_t quarter = layout.blocks / 4, afterHalves = afterWhole + layout.halves * half;
  const int64_t intoQuarters = index - layout.whole - layout.halves;
  if (intoQuarters <= layout.quarters) return afterHalves + intoQuarters * quarter;
  return afterHalves + layout.quarters * quarter +
         (intoQuarters - layout.quarters) * (layout.blocks / 8);
}
