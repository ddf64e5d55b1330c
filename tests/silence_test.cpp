#include "pause/silence.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

struct Case {
  const char* fault;
  int32_t byteCount;
  int first, count, value;  // samples first..first+count-1 are set to value, all others 0
  int silent;
};

// A frame is loud only when one whole fixed group of ten samples is loud, and only groups that
// at least one more sample follows are examined.
TEST(SilentFrame, OnlyAWholeExaminedLoudGroupMakesAFrameLoud) {
  const Case cases[] = {
      {"zeros are quiet", 4608, 0, 0, 0, 1},
      {"zeros are quiet in a half-size frame", 2304, 0, 0, 0, 1},
      {"last examined group of a full frame skipped", 4608, 2290, 10, 5000, 0},
      {"trailing samples that fill no examined group read", 4608, 2294, 10, 5000, 1},
      {"the four unread samples read", 4608, 2300, 4, 5000, 1},
      {"last examined group of a half frame skipped", 2304, 1140, 10, 5000, 0},
      {"half frame's tail read past its groups", 2304, 1142, 10, 5000, 1},
      {"negative samples not taken by magnitude", 4608, 1000, 10, -200, 0},
      {"groups slide instead of staying fixed", 4608, 1005, 10, -200, 1},
      {"loud samples across a group boundary added up", 4608, 1, 18, 5000, 1},
      {"19 loud samples always cover a whole group", 4608, 1, 19, 5000, 0},
      {"exactly the level is loud", 4608, 0, 10, 103, 0},
      {"exactly minus the level is loud", 4608, 0, 10, -103, 0},
      {"just under the level counted loud", 4608, 0, 10, 102, 1},
      {"most negative sample overflows its magnitude", 4608, 0, 10, INT16_MIN, 0},
      {"a 22-byte frame examines samples 0-9", 22, 0, 10, 5000, 0},
      {"a 21-byte frame examines nothing", 21, 0, 10, 5000, 1},
      {"an empty frame examines nothing", 0, 0, 10, 5000, 1},
      {"a negative length examines nothing", -4608, 0, 10, 5000, 1},
      {"a 40-byte frame examines only samples 0-9", 40, 10, 10, 5000, 1},
      {"a 40-byte frame still examines samples 0-9", 40, 0, 10, 5000, 0},
      {"23 bytes taken for fewer than 22", 23, 0, 10, 5000, 0},
      {"2305 bytes count the odd byte as a sample", 2305, 1142, 10, 5000, 1},
  };
  for (const Case& c : cases) {
    std::vector<int16_t> frame(2304 + 8, 0);
    std::fill_n(frame.begin() + c.first, c.count, static_cast<int16_t>(c.value));
    EXPECT_EQ(c.silent, isSilentFrame(frame.data(), c.byteCount)) << c.fault;
  }
}

// One quiet sample spoils its group; when every group has one, the frame is quiet.
TEST(SilentFrame, OneQuietSampleSpoilsAGroup) {
  for (int16_t spoiler : std::initializer_list<int16_t>{102, -102, 103, -103}) {
    std::vector<int16_t> frame(2304, 5000);
    for (size_t group = 0; group + 10 <= frame.size(); group += 10) frame[group + 7] = spoiler;
    const int expected = (spoiler == 102 || spoiler == -102) ? 1 : 0;
    EXPECT_EQ(expected, isSilentFrame(frame.data(), 4608)) << "spoiler " << spoiler;
  }
}

// Frames too short for one examined group are quiet without a single sample read.
TEST(SilentFrame, ShortFramesAreNotRead) {
  for (int32_t byteCount : {21, 1, 0, -1, INT32_MIN})
    EXPECT_EQ(1, isSilentFrame(nullptr, byteCount)) << byteCount << " bytes";
}

// Where a frame stands against the level, for the parallel scan: the loudness floor is the
// largest of the groups' smallest magnitudes, and the frames that samples off by 1 could turn
// are told apart from the plain ones. Each frame is loud groups of samples at a chosen magnitude,
// spoiled here and there, over a background of quiet samples.
TEST(SilentFrame, FloorAndBarelyLoudOrQuiet) {
  const struct {
    const char* fault;
    std::vector<int> groupFloors;  // one group's smallest magnitude each
    int32_t floor;
    FrameLoudness loudness;
  } cases[] = {
      {"no loud group", {}, 0, PLAINLY_QUIET},
      {"two below the level taken as barely quiet", {101}, 101, PLAINLY_QUIET},
      {"one below the level not barely quiet", {102}, 102, BARELY_QUIET},
      {"the level not barely loud", {103}, 103, BARELY_LOUD},
      {"one above the level not plainly loud", {104}, 104, PLAINLY_LOUD},
      {"the largest group floor not the one counted", {50, 102, 90}, 102, BARELY_QUIET},
      {"a plainly loud group hidden by a barely quiet one", {102, 5000}, 0, PLAINLY_LOUD},
      {"the most negative sample's magnitude", {-32768}, 32768, PLAINLY_LOUD},
  };
  for (const auto& c : cases) {
    std::vector<int16_t> frame(2304, 7);
    for (size_t i = 0; i < c.groupFloors.size(); ++i) {
      int16_t* group = frame.data() + 100 + 10 * i;
      const int floor = c.groupFloors[i];
      std::fill_n(group, 10, static_cast<int16_t>(floor < 0 ? floor : 20000));
      group[3] = static_cast<int16_t>(floor);  // the group's smallest magnitude
    }
    EXPECT_EQ(c.loudness, frameLoudness(frame.data(), 4608)) << c.fault;
    // The floor is exact up to one above the level; past it, any value above the level.
    const int32_t floor = loudnessFloor(frame.data(), 4608);
    if (c.floor != 0 && c.floor <= 104) {
      EXPECT_EQ(c.floor, floor) << c.fault;
    } else if (c.loudness == PLAINLY_LOUD) {
      EXPECT_GT(floor, 103) << c.fault;
    }
    const bool quiet = c.loudness == PLAINLY_QUIET || c.loudness == BARELY_QUIET;
    EXPECT_EQ(quiet ? 1 : 0, isSilentFrame(frame.data(), 4608)) << c.fault;
  }
}

}  // namespace
