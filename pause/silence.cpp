#include "pause/silence.h"

#include "pause/settings.h"

namespace {
constexpr int32_t GROUP_LENGTH = 10;

// 1 when no examined group has all ten samples at magnitude level or more. The level is a
// constant of each use: the compiler turns the magnitude test into one range check.
template <int32_t level>
int isQuietAt(const int16_t* frame, int32_t byteCount) {
  const int32_t bound = byteCount / 2 - GROUP_LENGTH;
  for (int32_t start = 0; start < bound; start += GROUP_LENGTH) {
    int32_t loud = 0;
    // Magnitudes in 32 bits, so that -32768 counts as 32768.
    while (loud < GROUP_LENGTH) {
      const int32_t sample = frame[start + loud];
      if ((sample < 0 ? -sample : sample) < level) break;
      ++loud;
    }
    if (loud == GROUP_LENGTH) return 0;
  }
  return 1;
}
}  // namespace

int isSilentFrame(const int16_t* frame, int32_t byteCount) {
  return isQuietAt<SILENCE_LEVEL>(frame, byteCount);
}

FrameLoudness frameLoudness(const int16_t* frame, int32_t byteCount) {
  // The floor is SILENCE_LEVEL + 1 or more exactly when some group is loud at that level, and so
  // on: the cheap test first, as most frames of speech are plainly loud or plainly quiet.
  if (isQuietAt<SILENCE_LEVEL + 1>(frame, byteCount) == 0) return PLAINLY_LOUD;
  if (isQuietAt<SILENCE_LEVEL - 1>(frame, byteCount) != 0) return PLAINLY_QUIET;
  return isQuietAt<SILENCE_LEVEL>(frame, byteCount) != 0 ? BARELY_QUIET : BARELY_LOUD;
}

int32_t loudnessFloor(const int16_t* frame, int32_t byteCount) {
  const int32_t bound = byteCount / 2 - GROUP_LENGTH;
  int32_t floor = 0;
  for (int32_t start = 0; start < bound; start += GROUP_LENGTH) {
    int32_t groupFloor = 32768;
    // A group that falls to the floor found so far cannot raise it.
    for (int32_t i = start; i < start + GROUP_LENGTH && groupFloor > floor; ++i) {
      const int32_t sample = frame[i];
      const int32_t magnitude = sample < 0 ? -sample : sample;
      if (magnitude < groupFloor) groupFloor = magnitude;
    }
    if (groupFloor > floor) floor = groupFloor;
    if (floor > SILENCE_LEVEL) break;  // surely loud
  }
  return floor;
}
