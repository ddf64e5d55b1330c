#include "scan/shape.h"

#include <gtest/gtest.h>

#include <vector>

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

}  // namespace
