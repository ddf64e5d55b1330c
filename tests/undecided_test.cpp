/*
 * Checks answersAgree, which judges whether a stretch of waiting frames can be settled without the
 * exact decoder. Each case builds its frames from short runs and hands them over as a full
 * FrameList, with a scratch list of the same capacity for trial cuts. Cases vary the tracker the
 * stretch starts from, whether a loud frame closes it, and how many unsure frames may be tried.
 * When a case expects agreement and gets it, the tracker that answersAgree leaves in end is
 * checked too.
 */
#include "scan/undecided.h"

#include <gtest/gtest.h>
#include <stdint.h>

#include <initializer_list>
#include <vector>

#include "pause/tracker.h"
#include "scan/stretch.h"

namespace {

// Frames of one kind, the i-th of them handed out while block + i x step was decoded, each of
// 4608 bytes (58 in a row make a pause). Kinds: Q and L surely quiet and loud; q and l unsure,
// answered quiet and loud by their decoder; T untrusted.
struct Run {
  // Q, L, q, l or T; any other letter gives a sure loud frame, since it sets none of the flags.
  char kind;
  int count;
  // With step 0 every frame of the run shares one block; with step 1 they take consecutive blocks,
  // so {'Q', 58, 10, 1} spans blocks 10 to 67.
  uint32_t block;
  uint32_t step;
};

std::vector<Frame> framesOf(std::initializer_list<Run> runs) {
  std::vector<Frame> frames;
  for (const Run& run : runs)
    for (int i = 0; i < run.count; ++i) {
      // Zeroing first leaves every Frame field that is not set below at 0.
      Frame frame = {};
      frame.block = run.block + static_cast<uint32_t>(i) * run.step;
      frame.bytes = 4608;
      frame.quiet = run.kind == 'Q' || run.kind == 'q';
      // A T frame is unsure and untrusted, and counts as not quiet.
      frame.unsure = run.kind == 'q' || run.kind == 'l' || run.kind == 'T';
      frame.untrusted = run.kind == 'T';
      frames.push_back(frame);
    }
  return frames;
}

// No open run and no counted time: the state right after a loud frame.
constexpr PauseTracker AFTER_LOUD = {-1, 0.0, -1};
// A run opened at block 0, already 2 s long and already cut, so further quiet frames join it
// without a new cut.
constexpr PauseTracker IN_A_PAUSE_THAT_CUT = {0, 2.0, 0};

struct Case {
  const char* fault;  // the case, and what a wrong verdict would get wrong there
  std::vector<Frame> frames;
  PauseTracker start;
  bool closedByLoud;
  // 0 lets no unsure frame be tried; the cases show that 9 unsure frames exceed MAX_UNSURE.
  int maxUnsure;
  bool agrees;
  int64_t runStart, lastCutRunStart;  // the tracker after them, when they agree
};

TEST(UndecidedFrames, AreDecidedWithoutTheExactDecoderOnlyWhenNoAnswerMatters) {
  const std::vector<Case> cases = {
      {"an unsure frame after the pause has cut changes nothing",
       framesOf({{'Q', 70, 0, 1}, {'q', 1, 70, 0}, {'L', 1, 71, 0}}), AFTER_LOUD, true, MAX_UNSURE,
       true, -1, -1},
      {"an unsure frame amid loud ones changes nothing",
       framesOf({{'L', 3, 0, 1}, {'l', 1, 3, 0}, {'L', 3, 4, 1}}), AFTER_LOUD, true, MAX_UNSURE,
       true, -1, -1},
      {"answered quiet, the unsure frame is the 58th of a pause and cuts",
       framesOf({{'Q', 57, 0, 1}, {'l', 1, 57, 0}, {'L', 1, 58, 0}}), AFTER_LOUD, true, MAX_UNSURE,
       false, 0, 0},
      {"answered loud, the unsure frame splits a pause that would cut in two that do not",
       framesOf({{'Q', 40, 0, 1}, {'q', 1, 40, 0}, {'Q', 40, 41, 1}, {'L', 1, 81, 0}}), AFTER_LOUD,
       true, MAX_UNSURE, false, 0, 0},
      {"cuts in the same block, but by runs that began in different blocks: after the closing "
       "loud frame one run is as good as none, the other could still meet a later quiet frame",
       framesOf({{'l', 1, 9, 0}, {'Q', 58, 10, 0}, {'L', 1, 10, 0}}), AFTER_LOUD, true, MAX_UNSURE,
       false, 0, 0},
      {"the same frames at the end of the input: no later frame to meet",
       framesOf({{'l', 1, 9, 0}, {'Q', 58, 10, 0}}), AFTER_LOUD, false, MAX_UNSURE, true, 10, 10},
      {"an untrusted frame is the exact decoder's to give, whatever its answer",
       framesOf({{'L', 3, 0, 1}, {'T', 1, 3, 0}, {'L', 1, 4, 0}}), AFTER_LOUD, true, MAX_UNSURE,
       false, 0, 0},
      {"a doubting scan tries no answer",
       framesOf({{'L', 3, 0, 1}, {'l', 1, 3, 0}, {'L', 1, 4, 0}}), AFTER_LOUD, true, 0, false, 0,
       0},
      {"9 unsure frames are too many to try", framesOf({{'l', 9, 0, 1}, {'L', 1, 9, 0}}),
       AFTER_LOUD, true, MAX_UNSURE, false, 0, 0},
      {"answered quiet, the unsure frame joins a pause that cut already, and its cut is lost",
       framesOf({{'l', 1, 5, 0}, {'Q', 58, 6, 1}, {'L', 1, 64, 0}}), IN_A_PAUSE_THAT_CUT, true,
       MAX_UNSURE, false, 0, 0},
      {"8 unsure frames over 1024 frames are 2^18 steps, still tried",
       framesOf({{'l', 8, 0, 1}, {'L', 1016, 8, 1}}), AFTER_LOUD, true, MAX_UNSURE, true, -1, -1},
      {"8 unsure frames over 1025 frames are too many steps",
       framesOf({{'l', 8, 0, 1}, {'L', 1017, 8, 1}}), AFTER_LOUD, true, MAX_UNSURE, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<Frame> frames = c.frames;
    std::vector<Frame> scratch(frames.size());
    FrameList waiting;
    waiting.items = frames.data();
    // Every frame is waiting, so count fills the whole capacity; trialCuts gets only storage and a
    // capacity.
    waiting.count = waiting.capacity = frames.size();
    FrameList trialCuts;
    trialCuts.items = scratch.data();
    trialCuts.capacity = scratch.size();
    // Sevens appear in no expected value, so a field that answersAgree leaves unwritten would fail
    // the checks below.
    PauseTracker end = {7, 0.0, 7};
    const bool agrees = answersAgree(waiting, c.start, c.closedByLoud, c.maxUnsure, trialCuts, end);
    EXPECT_EQ(c.agrees, agrees) << c.fault;
    // The tracker is only defined when the frames agree, so it is compared only when both the
    // expected and the actual verdict are true.
    if (agrees && c.agrees) {
      EXPECT_EQ(c.runStart, end.runStart) << c.fault;
      EXPECT_EQ(c.lastCutRunStart, end.lastCutRunStart) << c.fault;
    }
  }
}

}  // namespace
