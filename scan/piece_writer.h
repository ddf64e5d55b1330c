#pragma once
#include <stddef.h>
#include <stdint.h>

#include "driver/pump.h"
#include "scan/block_reader.h"
#include "scan/workers.h"

// Writes the input's blocks into the pieces, in order, cutting where the merge decided: a cut
// decided is kept until the blocks before it are written.
class PieceWriter {
 public:
  // The workers are told to stop when the input turns out to end early.
  PieceWriter(const char* inputName, int fd, int64_t blocks, Workers& workers)
      : inputName_(inputName), fd_(fd), blocks_(blocks), workers_(workers) {}

  // The cuts' list and the reader: false when there is no memory for them.
  bool takeMemory();
  void release();

  // A cut before the block, decided by one of its frames.
  RunStatus cut(int64_t block);
  RunStatus write(int64_t before);
  // The input ends at the given block, or fails there (lostDecoder: where the run's own decoder
  // failed, as the pump's would): every block before it is written, and the last piece closed.
  RunStatus end(int64_t blocks, bool failed, bool lostDecoder);
  // The input ended before a block that was read before: the run is over, and nothing more is
  // written.
  bool gone() const { return gone_; }

 private:
  RunStatus writeBlock(int32_t copied);

  const char* inputName_;
  int fd_;
  int64_t blocks_;  // blocks of the input when the run began
  Workers& workers_;
  // Cuts decided and not yet made, and the next block to write.
  int64_t* cuts_ = nullptr;
  size_t cutCount_ = 0, cutNext_ = 0;
  BlockReader reader_;
  int64_t written_ = 0;
  bool gone_ = false;
};
