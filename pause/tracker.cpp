/*
 * Keeps one tracker for the whole program, started in its starting state; observeFrame judges each
 * frame with isSilentFrame and steps that tracker. resetPauseTracker, pauseTracker and
 * setPauseTracker let a caller restart it, read it, or carry on from a copy that stepPauseTracker
 * advanced elsewhere.
 */
#include "pause/tracker.h"

#include "pause/settings.h"
#include "pause/silence.h"

static PauseTracker tracker = STARTING_PAUSE_TRACKER;

void resetPauseTracker() { tracker = STARTING_PAUSE_TRACKER; }

const PauseTracker& pauseTracker() { return tracker; }

void setPauseTracker(const PauseTracker& state) { tracker = state; }

bool observeFrame(const int16_t* frame, int32_t byteCount, int64_t streamPosition) {
  return stepPauseTracker(tracker, isSilentFrame(frame, byteCount) != 0, byteCount, streamPosition);
}

bool stepPauseTracker(PauseTracker& state, bool quiet, int32_t byteCount, int64_t streamPosition) {
  if (!quiet) {
    state.runStart = -1;
    return false;
  }
  double base = state.runSeconds;
  // A loud frame set runStart to -1, so this quiet frame opens a new run here and the stale
  // runSeconds is dropped.
  if (state.runStart < 0) {
    state.runStart = streamPosition;
    base = 0.0;
  }
  // Product and sum each rounded to double, as the cut tables are computed.
  const double frameSeconds = static_cast<double>(byteCount) * SECONDS_PER_PCM_BYTE;
  state.runSeconds = base + frameSeconds;
  // Each run cuts only once: later quiet frames of the same run keep adding seconds but find
  // lastCutRunStart already equal.
  if (state.runSeconds >= MIN_PAUSE_SECONDS && state.lastCutRunStart != state.runStart) {
    state.lastCutRunStart = state.runStart;
    return true;
  }
  return false;
}
