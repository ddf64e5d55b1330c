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
