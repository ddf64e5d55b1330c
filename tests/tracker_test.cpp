#include "pause/tracker.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

namespace {

// A stretch of equal frames, all delivered while the block at position was being decoded.
struct Frames {
  bool loud;
  int32_t byteCount;
  int count;
  int64_t position;
};

// Observes the frames in order from a fresh tracker; answers the 1-based numbers of the frames
// that asked for a cut.
std::vector<int> cutsFor(std::initializer_list<Frames> stretches) {
  static std::vector<int16_t> quiet(264600 / 2, 0);
  static std::vector<int16_t> loud(2304, 5000);
  resetPauseTracker();
  std::vector<int> cuts;
  int number = 0;
  for (const Frames& s : stretches)
    for (int i = 0; i < s.count; ++i) {
      ++number;
      if (observeFrame(s.loud ? loud.data() : quiet.data(), s.byteCount, s.position))
        cuts.push_back(number);
    }
  return cuts;
}

using Cuts = std::vector<int>;
constexpr bool Q = false;
constexpr bool L = true;

TEST(PauseTracker, CutsWhenAPauseReachesOneAndAHalfSeconds) {
  EXPECT_EQ(Cuts{58}, cutsFor({{Q, 4608, 58, 0}})) << "a pause at the very start cuts";
  EXPECT_EQ(Cuts{}, cutsFor({{Q, 4608, 57, 0}, {L, 4608, 5, 416}})) << "1.489 s is no pause";
  EXPECT_EQ(Cuts{115}, cutsFor({{Q, 2304, 200, 0}}));
  EXPECT_EQ(Cuts{230}, cutsFor({{Q, 1152, 300, 0}}));
  EXPECT_EQ(Cuts{59}, cutsFor({{L, 4608, 1, 0}, {Q, 4608, 58, 416}}));
  EXPECT_EQ(Cuts{1}, cutsFor({{Q, 264600, 1, 0}})) << "exactly 1.5 s counts";
}

// Time is the running IEEE double sum: 100 frames of 2646 bytes are 1.5 s in exact arithmetic,
// but their sum falls just short, so the 101st frame cuts; 200 frames of 1323 bytes overshoot.
TEST(PauseTracker, CountsTimeAsARoundedDoubleSum) {
  EXPECT_EQ(Cuts{101}, cutsFor({{Q, 2646, 110, 0}}));
  EXPECT_EQ(Cuts{200}, cutsFor({{Q, 1323, 210, 0}}));
  cutsFor({{Q, 4608, 57, 0}});
  EXPECT_NEAR(1.48898, pauseTracker().runSeconds, 5e-6);
  cutsFor({{Q, 4608, 100, 0}});
  EXPECT_NEAR(2.6122, pauseTracker().runSeconds, 5e-5) << "not reset at the cut";
}

TEST(PauseTracker, CutsOnlyOncePerPause) {
  EXPECT_EQ(Cuts{58}, cutsFor({{Q, 4608, 1000, 0}}));
  EXPECT_EQ(Cuts{}, cutsFor({{Q, 4608, 57, 0}, {L, 4608, 1, 416}, {Q, 4608, 57, 832}}))
      << "the second run counts from zero";
  EXPECT_EQ((Cuts{58, 117}), cutsFor({{Q, 4608, 58, 0}, {L, 4608, 1, 416}, {Q, 4608, 58, 832}}));
  // A run is known by the block that began it: two runs begun in one block cut once between them.
  EXPECT_EQ(
      Cuts{59},
      cutsFor({{L, 4608, 1, 832}, {Q, 4608, 58, 832}, {L, 4608, 1, 832}, {Q, 4608, 58, 832}}));
  EXPECT_EQ(
      (Cuts{59, 118}),
      cutsFor({{L, 4608, 1, 832}, {Q, 4608, 58, 832}, {L, 4608, 1, 832}, {Q, 4608, 58, 1248}}));
}

TEST(PauseTracker, KeepsThePositionOfTheBlockThatOpenedTheRun) {
  cutsFor({{L, 4608, 1, 0}, {Q, 4608, 20, 416}, {Q, 4608, 20, 832}, {Q, 4608, 20, 1248}});
  EXPECT_EQ(416, pauseTracker().runStart);
  EXPECT_EQ(416, pauseTracker().lastCutRunStart);
  cutsFor({{Q, 4608, 10, 0}, {Q, 4608, 10, 416}});
  EXPECT_EQ(0, pauseTracker().runStart) << "the starting run belongs to position 0";
  cutsFor({{Q, 4608, 3, 0}, {L, 4608, 1, 416}});
  EXPECT_EQ(-1, pauseTracker().runStart);
}

TEST(PauseTracker, EmptyFramesAreQuietAndCountNothing) {
  EXPECT_EQ(Cuts{68}, cutsFor({{Q, 4608, 30, 0}, {Q, 0, 10, 416}, {Q, 4608, 28, 832}}));
  cutsFor({{L, 4608, 1, 0}, {Q, 0, 1, 416}, {Q, 4608, 58, 832}});
  EXPECT_EQ(416, pauseTracker().runStart) << "an empty frame opens a run";
  EXPECT_EQ(416, pauseTracker().lastCutRunStart);
}

// Positions are input offsets: inputs past 2 and 4 GiB must not wrap into other runs.
TEST(PauseTracker, HandlesPositionsBeyondFourGibibytes) {
  const int64_t twoGiB = int64_t{1} << 31;
  const int64_t fourGiB = int64_t{1} << 32;
  EXPECT_EQ(Cuts{59}, cutsFor({{L, 4608, 1, 0}, {Q, 4608, 58, twoGiB + 416}}));
  EXPECT_EQ(twoGiB + 416, pauseTracker().lastCutRunStart);
  // 416 and 4 GiB + 416 agree in their low 32 bits, and are still two runs.
  EXPECT_EQ(
      (Cuts{59, 118}),
      cutsFor(
          {{L, 4608, 1, 0}, {Q, 4608, 58, 416}, {L, 4608, 1, 832}, {Q, 4608, 58, fourGiB + 416}}));
}

}  // namespace
