#pragma once
#include <stddef.h>
#include <stdint.h>

#include "driver/pump.h"
#include "pause/tracker.h"
#include "scan/exact_decoder.h"
#include "scan/piece_writer.h"
#include "scan/shape.h"
#include "scan/stretch.h"
#include "scan/workers.h"

// Shows the tracker the frames the merge takes, in order, and has the writer cut where it says.
// Frames whose answers are unsure wait until it can be told whether those answers matter; what no
// later decoder can vouch for, the run's own decoder decides, and then the pump cuts the rest.
class FrameDecider {
 public:
  // The workers are told to stop when the pump takes over.
  FrameDecider(const ScanShape& shape, size_t frameCapacity, PieceWriter& writer,
               ExactDecoder& exact, Workers& workers)
      : shape_(shape),
        maxPending_(shape.doubt ? 7 : frameCapacity),
        writer_(writer),
        exact_(exact),
        workers_(workers) {}

  // The lists of waiting frames: false when there is no memory for them.
  bool takeMemory(size_t frameCapacity);
  void release();

  RunStatus take(const Stretch& stretch);
  RunStatus decideFrame(const Frame& frame, bool quiet);
  // The run's own decoder decides the waiting frames, or when none wait, those after the last one
  // decided up to block until at least; then the input ends where it stopped, or it decodes on the
  // stretch being taken, or the pump cuts the rest from where it stands.
  RunStatus decideExactlyTo(int64_t until);
  // Every frame before the block is decided: the pump cuts on from it.
  RunStatus handOver(int64_t block);
  RunStatus endOfInput(int64_t blocks, bool failed);

  bool hasPending() const { return pending_.count > 0; }
  // The first block with a frame undecided, or block when none waits.
  int64_t undecidedFrom(int64_t block) const {
    return pending_.count > 0 ? pending_.items[0].block : block;
  }
  // The pump cuts on (handedOver), or the input ended.
  bool finished() const { return finished_ || writer_.gone(); }
  void finish() { finished_ = true; }
  bool handedOver() const { return handedOver_; }
  int64_t resumeBlock() const { return resumeBlock_; }
  // The run's own decoder took over the stretch being taken: it decodes the rest of it.
  bool takenOver() const { return takenOver_; }
  void clearTakenOver() { takenOver_ = false; }

 private:
  RunStatus takeFrame(const Frame& frame);
  RunStatus settle(bool closedByLoud);
  RunStatus settleExactly();
  RunStatus decideExactly(int64_t firstBlock, int64_t until);

  const ScanShape& shape_;
  // Undecided frames held at most before the exact decoder decides them.
  const size_t maxPending_;
  PieceWriter& writer_;
  ExactDecoder& exact_;
  Workers& workers_;
  PauseTracker tracker_ = STARTING_PAUSE_TRACKER;
  int64_t decidedBlock_ = -1;  // the block that gave the last frame shown to the tracker
  int64_t decidedEnd_ = 0;     // where in the input the last frame shown to the tracker ended
  // Frames held back while their answers are unsure.
  FrameList pending_;
  PauseTracker pendingStart_ = STARTING_PAUSE_TRACKER;
  FrameList trialCuts_;  // cut positions of the first trial, in Frame.block
  // A frame decided was of a free bitrate: the run's own decoder keeps its size, and may find
  // frames after a gap where another decoder finds none, or none where it finds one.
  bool sawFreeFormat_ = false;
  bool finished_ = false;  // the pump cuts on (handedOver_), or the input ended
  bool handedOver_ = false;
  int64_t resumeBlock_ = 0;  // where the pump goes on
  // The stretch being taken, whose frames the run's own decoder may take over from a block on:
  // its end, and whether it has (the frames the stretch holds from there on are not taken).
  int64_t takingEnd_ = -1;
  bool takenOver_ = false;
};
