#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "decoder/decoder.h"
#include "scan/block_reader.h"
#include "scan/boundaries.h"
#include "scan/phase_walk.h"
#include "scan/shape.h"
#include "scan/stretch.h"
#include "scan/workers.h"

// Hands out the stretches of the input to the workers, in order, each in a slot of its own until
// the merge is done with it: where each begins (the layout, moved by the placer), the phase its
// decoder is put into (foreseen by the walk), and the memory of every slot, taken before the
// workers start.
class StretchPool {
 public:
  StretchPool(int fd, const ScanShape& shape, size_t frameCapacity, int64_t blocks)
      : fd_(fd), shape_(shape), frameCapacity_(frameCapacity), blocks_(blocks) {}

  // Lays out the stretches for that many threads and takes everything the slots and the workers
  // will use: false when there is no memory for it.
  bool takeMemory(int threads);
  // Starts the workers, first being the run's own decoder: false when no thread started.
  bool start(const DecoderState* first);
  // Stops the workers and frees what takeMemory took, the decoders the slots own with it. Safe
  // after a failed takeMemory or start.
  void finish();

  // The slot of the stretch of that index, handed out or about to be.
  Stretch& slot(int64_t index) { return stretches_[index % slots_]; }
  bool handedOut(int64_t index) const { return index < queuedUntil_; }
  Workers& workers() { return workers_; }
  void refill(int64_t merging, bool probation);
  // Gives the stretch's slot to the next stretch; its decoder goes if it owns it.
  void release(Stretch& stretch);
  // Told by how many steps a later decoder's phase fell short at a boundary not taken for it
  // (phaseMissed, -1 when it was not that).
  void learnPhase(int32_t missed, const Stretch& stretch);

 private:
  void queue(int64_t index);
  void resetDecoding(Stretch& stretch);
  void requeue(Stretch& stretch);
  int64_t boundaryAfter(int64_t index, int64_t first);

  int fd_;
  const ScanShape& shape_;
  size_t frameCapacity_;
  int64_t blocks_;  // blocks of the input when the run began
  int threads_ = 0;
  StretchLayout layout_ = {1, 1, 1, 0, 0};
  Stretch* stretches_ = nullptr;
  int slots_ = 0;
  unsigned char* slotMemory_ = nullptr;  // every slot's frame records and window facts
  Workers workers_;
  int64_t queuedUntil_ = 0;  // the next stretch to hand out
  PhaseWalk walk_;           // foresees the phase each stretch's decoder is put into
  // Steps the walk's foresight misses by, as a boundary not taken for its phase alone showed: a
  // frame before it stopped part of the way. Later decoders add them when they take the phase.
  std::atomic<int32_t> phaseShift_{0};
  BoundaryPlacer placer_;  // moves boundaries to where the stream uses every part it has used
  int64_t nextFirst_ = 0;  // where the next stretch to hand out begins
  bool placing_ = false;   // the layout's stretches are long enough to move boundaries
  BlockReader walkReader_;
};
