#include "scan/shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scan/phase_walk.h"
#include "scan/stretch.h"
#include "tests/scan_shapes.h"

namespace {

// A shape the scan cannot run with must be refused before a run, not met by the merge.
TEST(ScanShape, IsTakenOnlyWhenTheScanCanRunWithIt) {
  struct Case {
    const char* fault;
    ScanShape shape;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"korvane_small_chunks' shape", SMALL_CHUNKS_SHAPE, true},
      {"korvane_doubtful's shape", DOUBTFUL_SHAPE, true},
      {"korvane_cramped's shape: room for two blocks' frames, no more", CRAMPED_SHAPE, true},
      {"stretches of no block", {0, 0, 8, 16, 8, 262144, 1152, false}, false},
      {"a window of no block", {5, 0, 8, 0, 8, 262144, 1152, false}, false},
      {"agreement on 2 frames, fewer than a layer I window ends in",
       {5, 0, 8, 16, 2, 262144, 1152, false},
       false},
      {"frame storage for 209 frames (2508 bytes), under two blocks' 210",
       {5, 0, 8, 16, 8, 2508, 1152, false},
       false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(setScanShape(SHIPPED_SCAN_SHAPE));
    EXPECT_EQ(c.taken, setScanShape(c.shape)) << c.fault;
    const ScanShape& now = scanShape();
    const ScanShape& expected = c.taken ? c.shape : SHIPPED_SCAN_SHAPE;
    EXPECT_EQ(expected.stretchBlocks, now.stretchBlocks) << c.fault;
    EXPECT_EQ(expected.frameStorageBytes, now.frameStorageBytes) << c.fault;
  }
  EXPECT_TRUE(setScanShape(SHIPPED_SCAN_SHAPE));
}

// A window that cannot hold the frames the decoders must agree on never lets a later decoder be
// taken: a stream of such frames would be cut by one thread. The largest frames of a fixed
// bitrate, layer II at 384 kbit/s and 32 kHz, with a frame more for the window's start.
TEST(ScanShape, ShipsAWindowThatHoldsTheFramesToAgreeOnOfAnyFixedBitrate) {
  const unsigned char largest[4] = {0xFF, 0xFD, 0xE8, 0x00};
  const HeaderFacts facts = readHeader(largest);
  ASSERT_EQ(1728, facts.size);
  const ScanShape& shape = SHIPPED_SCAN_SHAPE;
  EXPECT_GE(shape.windowBlocks * BLOCK_SIZE,
            static_cast<int64_t>(shape.agreeFrames + 1) * facts.size);
  // And as many of the smallest frames, 17 bytes, as the window holds.
  EXPECT_GE(shape.windowFrames, static_cast<size_t>(shape.windowBlocks * BLOCK_SIZE / 17));
}

// Stretches must cover the input exactly, in order, none empty, none over the shape's size; the
// last round is cut finer only where a quarter (an eighth) stretch dwarfs its warm-up and window.
TEST(StretchLayout, CoversTheInputInOrderAndCutsTheLastRoundFiner) {
  struct Case {
    const char* input;
    int64_t blocks;
    int threads;
    ScanShape shape;
    int64_t whole, halves, quarters;  // expected
  };
  const ScanShape wideWindow = {4096, 8192, 32, 200, 16, 262144, 1152, false};
  const std::vector<Case> cases = {
      // 40 stretches of 3,462 blocks for 8 threads: 32 whole, 8 halves, 8 quarters, then eighths.
      {"an hour at 128 kbit/s, 8 threads", 138462, 8, SHIPPED_SCAN_SHAPE, 32, 8, 8},
      {"an hour, 2 threads", 138462, 2, SHIPPED_SCAN_SHAPE, 32, 2, 2},
      {"ten hours, 16 threads", 1384615, 16, SHIPPED_SCAN_SHAPE, 336, 16, 16},
      {"eighths would be mostly warm-up and window: quarters to the end", 138462, 8, wideWindow, 32,
       8, 16},
      {"one round only: nothing finer", 30000, 8, SHIPPED_SCAN_SHAPE, 8, 0, 0},
      {"the shortest input", 8192, 8, SHIPPED_SCAN_SHAPE, 3, 0, 0},
      {"a block past whole rounds", 8 * 4096 * 2 + 1, 8, SHIPPED_SCAN_SHAPE, 16, 8, 8},
      {"quarters of tiny stretches would be mostly warm-up", 1000, 3, SMALL_CHUNKS_SHAPE, 200, 0,
       0},
      {"no input", 0, 8, SHIPPED_SCAN_SHAPE, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const StretchLayout layout = layOutStretches(c.blocks, c.threads, c.shape);
    EXPECT_EQ(c.whole, layout.whole) << c.input;
    EXPECT_EQ(c.halves, layout.halves) << c.input;
    EXPECT_EQ(c.quarters, layout.quarters) << c.input;
    ASSERT_GE(layout.count, 1) << c.input;
    EXPECT_EQ(0, stretchFirstBlock(layout, 0)) << c.input;
    int64_t largestFiner = 0;
    for (int64_t i = 0; i + 1 < layout.count; ++i) {
      const int64_t size = stretchFirstBlock(layout, i + 1) - stretchFirstBlock(layout, i);
      ASSERT_GE(size, 1) << c.input << ", stretch " << i;
      ASSERT_LE(size, c.shape.stretchBlocks) << c.input << ", stretch " << i;
      if (i < layout.whole) {
        EXPECT_EQ(layout.blocks, size) << c.input << ", stretch " << i;
      } else {
        largestFiner = std::max(largestFiner, size);
      }
    }
    EXPECT_LE(largestFiner, layout.blocks / 2) << c.input;
    // The last stretch begins inside the input (and reaches its end).
    const int64_t last = stretchFirstBlock(layout, layout.count - 1);
    EXPECT_TRUE(c.blocks == 0 ? last == 0 : last < c.blocks) << c.input;
    if (layout.halves == 0) {
      EXPECT_EQ(layout.count, layout.whole) << c.input;
      EXPECT_LE(c.blocks - last, layout.blocks) << c.input;
    } else {
      const bool eighths = layout.count > layout.whole + layout.halves + layout.quarters;
      EXPECT_LE(c.blocks - last, layout.blocks / (eighths ? 8 : 4)) << c.input;
    }
  }
}

}  // namespace
