#include "pause/tracker.h"

#include "pause/settings.h"
#include "pause/silence.h"

static PauseTracker tracker = {0, 0.0, -1};

void resetPauseTracker() { tracker = PauseTracker{0, 0.0, -1}; }

const PauseTracker& pauseTracker() { return tracker; }

bool observeFrame(const int16_t* frame, int32_t byteCount, int64_t streamPosition) {
  if (isSilentFrame(frame, byteCount) == 0) {
    tracker.runStart = -1;
    return false;
  }
  double base = tracker.runSeconds;
  if (tracker.runStart < 0) {
    tracker.runStart = streamPosition;
    base = 0.0;
  }
  // Product and sum each rounded to double, as the cut tables are computed.
  const double frameSeconds = static_cast<double>(byteCount) * SECONDS_PER_PCM_BYTE;
  tracker.runSeconds = base + frameSeconds;
  if (tracker.runSeconds >= MIN_PAUSE_SECONDS && tracker.lastCutRunStart != tracker.runStart) {
    tracker.lastCutRunStart = tracker.runStart;
    return true;
  }
  return false;
}
