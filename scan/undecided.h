#pragma once
#include <stddef.h>
#include <stdint.h>

#include "pause/tracker.h"
#include "scan/stretch.h"

// Frames whose quiet answers are unsure wait, with the frames after them, until a surely loud frame
// closes their quiet stretch; then every answer they could have is tried. Pure functions over the
// waiting frames and the tracker as it stood before them.

// Unsure frames tried at most: n of them over m waiting frames cost 2^n x m tracker steps; past 8
// unsure frames or 2^18 steps (about a millisecond) the run's own decoder decides instead, which
// costs no more than one thread would have.
constexpr int MAX_UNSURE = 8;
constexpr uint64_t MAX_TRIAL_STEPS = 1 << 18;

// Whether the waiting frames can be decided without the run's own decoder: none is untrusted, at
// most maxUnsure are unsure within MAX_TRIAL_STEPS, and every answer of the unsure ones gives the
// same cuts from start and, when a loud frame closed them (closedByLoud), leaves a tracker that
// meets what follows the same way. Then end is that tracker after the last waiting frame, and the
// cuts are those of the answer "all loud". trialCuts is scratch room for the cuts of one trial
// (as frames), at least as large as waiting; nothing else is written.
bool answersAgree(const FrameList& waiting, const PauseTracker& start, bool closedByLoud,
                  int maxUnsure, FrameList& trialCuts, PauseTracker& end);
