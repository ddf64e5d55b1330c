#include "pause/silence.h"

#include "pause/settings.h"

namespace {
constexpr int32_t GROUP_LENGTH = 10;
}

int isSilentFrame(const int16_t* frame, int32_t byteCount) {
  const int32_t bound = byteCount / 2 - GROUP_LENGTH;
  for (int32_t start = 0; start < bound; start += GROUP_LENGTH) {
    int32_t loud = 0;
    // Magnitudes in 32 bits, so that -32768 counts as 32768.
    while (loud < GROUP_LENGTH) {
      const int32_t sample = frame[start + loud];
      if ((sample < 0 ? -sample : sample) < SILENCE_LEVEL) break;
      ++loud;
    }
    if (loud == GROUP_LENGTH) return 0;
  }
  return 1;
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
