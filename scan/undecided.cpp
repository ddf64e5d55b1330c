#include "scan/undecided.h"

namespace {

// Runs the tracker over the waiting frames from start, the unsure frames answering as the mask says
// (bit i for the i-th unsure frame), and leaves its state in end. With compare, false as soon as a
// cut differs from the first trial's (trialCuts); without, the trial's cuts are recorded there. A
// cut differs, too, when the state after the closing loud frame could meet a later run
// differently.
bool tryAnswers(const FrameList& waiting, const PauseTracker& start, uint32_t mask,
                bool closedByLoud, bool compare, FrameList& trialCuts, PauseTracker& end) {
  end = start;
  size_t cuts = 0;
  uint32_t bit = 0;
  if (!compare) trialCuts.count = 0;
  for (size_t i = 0; i < waiting.count; ++i) {
    const Frame& frame = waiting.items[i];
    bool quiet = frame.quiet;
    if (frame.unsure) quiet = ((mask >> bit++) & 1U) != 0;
    if (!stepPauseTracker(end, quiet, static_cast<int32_t>(frame.bytes), frame.block)) continue;
    if (compare) {
      if (cuts >= trialCuts.count || trialCuts.items[cuts].block != frame.block) return false;
    } else if (!trialCuts.push(frame)) {
      return false;
    }
    ++cuts;
  }
  if (compare && cuts != trialCuts.count) return false;
  // After a loud frame, a later run begins at its block or after: the run that cut last before it
  // can never be that later run, and is as good as none.
  if (closedByLoud && end.lastCutRunStart < waiting.items[waiting.count - 1].block)
    end.lastCutRunStart = -1;
  return true;
}

}  // namespace

bool answersAgree(const FrameList& waiting, const PauseTracker& start, bool closedByLoud,
                  int maxUnsure, FrameList& trialCuts, PauseTracker& end) {
  size_t unsure = 0;
  bool untrusted = false;
  for (size_t i = 0; i < waiting.count; ++i) {
    unsure += waiting.items[i].unsure ? 1 : 0;
    untrusted = untrusted || waiting.items[i].untrusted;
  }
  if (untrusted || unsure > static_cast<size_t>(maxUnsure) ||
      (static_cast<uint64_t>(waiting.count) << unsure) > MAX_TRIAL_STEPS)
    return false;
  PauseTracker first = STARTING_PAUSE_TRACKER;
  if (!tryAnswers(waiting, start, 0, closedByLoud, false, trialCuts, first)) return false;
  for (uint32_t mask = 1; mask < (1U << unsure); ++mask) {
    PauseTracker other = STARTING_PAUSE_TRACKER;
    if (!tryAnswers(waiting, start, mask, closedByLoud, true, trialCuts, other) ||
        (closedByLoud && other.lastCutRunStart != first.lastCutRunStart))
      return false;
  }
  end = first;
  return true;
}
