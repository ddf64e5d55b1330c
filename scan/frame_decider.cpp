#include "scan/frame_decider.h"

#include "driver/interrupt.h"
#include "scan/undecided.h"

bool FrameDecider::takeMemory(size_t frameCapacity) {
  return pending_.allocate(frameCapacity) && trialCuts_.allocate(frameCapacity);
}

void FrameDecider::release() {
  pending_.release();
  trialCuts_.release();
}

// Shows the merge the frames of the stretch's own blocks, until the run's own decoder takes over.
RunStatus FrameDecider::take(const Stretch& stretch) {
  RunStatus status = STATUS_DONE;
  takingEnd_ = stretch.end;
  for (size_t i = 0; i < stretch.frames.count && stretch.frames.items[i].block < stretch.end; ++i) {
    status = takeFrame(stretch.frames.items[i]);
    if (status != STATUS_DONE || finished() || takenOver_) break;
  }
  takingEnd_ = -1;
  return status;
}

RunStatus FrameDecider::decideFrame(const Frame& frame, bool quiet) {
  if (const FrameOracle* oracle = frameOracle()) oracle->taken(frame);
  sawFreeFormat_ = sawFreeFormat_ || frame.freeFormat;
  decidedEnd_ = frame.offset() + frame.size;
  decidedBlock_ = frame.block;
  if (!stepPauseTracker(tracker_, quiet, static_cast<int32_t>(frame.bytes), frame.block))
    return STATUS_DONE;
  return writer_.cut(frame.block);
}

// A frame whose answer is sure goes to the tracker at once, unless unsure frames wait before it.
// The unsure ones wait, with the frames after them, until a surely loud frame closes the quiet
// stretch they belong to: only then can it be told whether their answers matter. A frame that
// only the run's own decoder can give (untrusted, or after a gap once that decoder keeps a
// free-format size) sends the waiting ones and itself to it.
RunStatus FrameDecider::takeFrame(const Frame& frame) {
  const bool untrusted = frame.untrusted || (frame.afterGap && sawFreeFormat_);
  if (pending_.count == 0) {
    if (!frame.unsure && !untrusted) return decideFrame(frame, frame.quiet);
    pendingStart_ = tracker_;
  }
  (void)pending_.push(frame);  // fewer than maxPending_ wait, and the list holds as many
  if (untrusted) return settleExactly();
  if (!frame.unsure && !frame.quiet) return settle(true);
  if (pending_.count >= maxPending_) return settleExactly();
  return STATUS_DONE;
}

// Decides the waiting frames: when every answer of the unsure ones gives the same cuts and leaves
// the tracker to meet what follows the same way, those cuts; otherwise the exact decoder's.
RunStatus FrameDecider::settle(bool closedByLoud) {
  PauseTracker end = STARTING_PAUSE_TRACKER;
  if (!answersAgree(pending_, pendingStart_, closedByLoud, shape_.doubt ? 0 : MAX_UNSURE,
                    trialCuts_, end))
    return settleExactly();
  tracker_ = pendingStart_;
  for (size_t i = 0; i < pending_.count; ++i) {
    const Frame& frame = pending_.items[i];
    const RunStatus status = decideFrame(frame, frame.unsure ? false : frame.quiet);
    if (status != STATUS_DONE) return status;
  }
  // The answers chosen above (all loud) gave the same cuts as any other; the state is the one all
  // of them share.
  tracker_ = end;
  pending_.count = 0;
  return STATUS_DONE;
}

// The run's own decoder, which has decoded the input exactly as the pump's up to where it waits,
// goes on to the last waiting frame, gives their answers and hands the rest of the input to the
// pump.
RunStatus FrameDecider::settleExactly() {
  const int64_t first = pending_.items[0].block;
  const int64_t last = pending_.items[pending_.count - 1].block;
  tracker_ = pendingStart_;
  pending_.count = 0;
  return decideExactly(first, last + 1);
}

// The run's own decoder goes on to block until at least (from firstBlock on its frames matter),
// its frames decide from the end of the last frame decided on, and the pump cuts the rest from
// where it stands.
RunStatus FrameDecider::decideExactly(int64_t firstBlock, int64_t until) {
  bool ended = false, failed = false;
  exact_.goOn(firstBlock, until, decidedEnd_, ended, failed);
  if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
  const FrameList& frames = exact_.frames();
  const size_t from = exact_.framesBefore(decidedEnd_);
  // Its frames from there on decide, whatever the waiting ones were: it is the one to believe.
  // Then it is the pump's decoder where it stands, and the pump cuts the rest: the decoders
  // gave what they could. It stands past every frame decided, unless its list filled before
  // them, which takes a decoder holding over MAX_HELD_BYTES: not met in libmpg123, and then the
  // run fails rather than count a frame twice.
  if (!failed && !ended && exact_.next() <= decidedBlock_) failed = true;
  for (size_t i = from; i < frames.count; ++i) {
    const RunStatus status = decideFrame(frames.items[i], frames.items[i].quiet);
    if (status != STATUS_DONE || writer_.gone()) return status;
  }
  if (failed || ended) {
    finished_ = true;
    return endOfInput(exact_.next(), failed);
  }
  // Within a stretch being taken, it decodes the rest of the stretch, and later decoders are taken
  // again after it.
  if (takingEnd_ >= 0 && exact_.next() <= takingEnd_) {
    takenOver_ = true;
    return STATUS_DONE;
  }
  return handOver(exact_.next());
}

RunStatus FrameDecider::decideExactlyTo(int64_t until) {
  if (pending_.count > 0) return settleExactly();
  return decideExactly(decidedEnd_ / BLOCK_SIZE, until);
}

// Every frame of the blocks before block is decided: their pieces are written, the pump's tracker
// and decoder are left where one thread's would be there, and the pump cuts on from it. The
// decoders stop.
RunStatus FrameDecider::handOver(int64_t block) {
  workers_.requestStop();
  finished_ = true;
  const RunStatus status = writer_.write(block);
  if (status != STATUS_DONE || writer_.gone()) return status;
  setPauseTracker(tracker_);
  handedOver_ = true;
  resumeBlock_ = block;
  return STATUS_DONE;
}

// The input ends at the given block, or fails there: every frame before it is decided, every
// block before it written, and the last piece closed.
RunStatus FrameDecider::endOfInput(int64_t blocks, bool failed) {
  if (pending_.count > 0 && pending_.items[0].block < blocks) {
    const RunStatus status = settle(false);
    if (status != STATUS_DONE || finished()) return status;
  }
  pending_.count = 0;
  return writer_.end(blocks, failed, exact_.lost());
}
