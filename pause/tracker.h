#pragma once
#include <stdint.h>

// The pause now being timed and the latest cut. Positions are input offsets of 416-byte blocks.
struct PauseTracker {
  int64_t runStart;   // block whose decoding gave the run's first quiet frame; -1: no run open
  double runSeconds;  // counted seconds of the run so far; stale after a loud frame
  int64_t lastCutRunStart;  // runStart of the run that made the latest cut; -1 before any cut
};

// Seconds counted per decoded byte: 44,100 instants x 2 channels x 2 bytes a second,
// whatever the stream's real rate and channels.
constexpr double SECONDS_PER_PCM_BYTE = 1.0 / 176400.0;

// Puts the tracker in its starting state: inside a run that began at position 0 with nothing
// counted and no cut yet, so a pause at the very start cuts like any other.
void resetPauseTracker();

// Shows one decoded frame, delivered while the block at streamPosition was being decoded.
// True when a cut is due now: the frame brought its pause run to MIN_PAUSE_SECONDS and the run
// has not cut before. The cut is already recorded when this answers true; every pause cuts once.
bool observeFrame(const int16_t* frame, int32_t byteCount, int64_t streamPosition);

// The tracker's starting state (what resetPauseTracker sets).
constexpr PauseTracker STARTING_PAUSE_TRACKER = {0, 0.0, -1};

// Moves a tracker on by one frame whose quietness is already known: the step observeFrame takes.
// True when a cut is due now.
bool stepPauseTracker(PauseTracker& state, bool quiet, int32_t byteCount, int64_t streamPosition);

// The tracker as it stands, for inspection.
const PauseTracker& pauseTracker();
// Puts the tracker where another pass over the same frames left its own copy, for the pump to go
// on from there.
void setPauseTracker(const PauseTracker& state);
