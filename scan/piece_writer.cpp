#include "scan/piece_writer.h"

#include <stdlib.h>
#include <string.h>

#include "driver/console.h"
#include "driver/interrupt.h"
#include "driver/pieces.h"
#include "scan/stretch.h"

namespace {

// Cuts decided and not yet made: when they fill up, the blocks before the deciding frame's are
// written first, which leaves at most the cuts of that one block.
constexpr size_t CUT_CAPACITY = 4 * BLOCK_FRAMES;

}  // namespace

bool PieceWriter::takeMemory() {
  cuts_ = static_cast<int64_t*>(malloc(CUT_CAPACITY * sizeof(int64_t)));
  return cuts_ != nullptr && openReader(reader_, fd_);
}

void PieceWriter::release() {
  free(reader_.buffer);
  free(cuts_);
}

RunStatus PieceWriter::cut(int64_t block) {
  if (cutCount_ == CUT_CAPACITY) {
    // Every frame before the deciding one is decided: the blocks before its own can be written.
    const RunStatus status = write(block);
    if (status != STATUS_DONE || gone_) return status;
  }
  cuts_[cutCount_++] = block;
  return STATUS_DONE;
}

// Writes the blocks before the given one into the pieces, cutting where decided. A block that is
// gone ends the input there, as the pump would meet its end: the last piece is closed, gone_ set,
// and every later call writes nothing.
RunStatus PieceWriter::write(int64_t before) {
  if (gone_) return STATUS_DONE;
  while (written_ < before) {
    if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
    while (cutNext_ < cutCount_ && cuts_[cutNext_] == written_) {
      ++cutNext_;
      if (!closePiece()) return STATUS_FILE_FAILED;
      // Interrupted at a cut: the piece just closed is whole, and no new one is begun.
      if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
      if (!openNextPiece()) return STATUS_FILE_FAILED;
    }
    // The blocks up to the next cut go in one copy where the system can; what it did not copy
    // goes block by block, where a failure is met and reported.
    const int64_t runEnd =
        cutNext_ < cutCount_ && cuts_[cutNext_] < before ? cuts_[cutNext_] : before;
    const int64_t copyEnd = runEnd < blocks_ ? runEnd : blocks_;
    size_t copied = 0;
    if (copyEnd > written_) {
      copied = copyIntoPiece(fd_, written_ * BLOCK_SIZE,
                             static_cast<size_t>(copyEnd - written_) * BLOCK_SIZE);
      written_ += static_cast<int64_t>(copied / BLOCK_SIZE);
      if (written_ == runEnd) continue;
    }
    const RunStatus status = writeBlock(static_cast<int32_t>(copied % BLOCK_SIZE));
    if (status != STATUS_DONE || gone_) return status;
    ++written_;
  }
  // The cuts made go; those left are of blocks not yet written.
  const size_t left = cutCount_ - cutNext_;
  if (cutNext_ > 0 && left > 0) memmove(cuts_, cuts_ + cutNext_, left * sizeof(int64_t));
  cutCount_ = left;
  cutNext_ = 0;
  return STATUS_DONE;
}

// Writes the block at written_ into the piece, but for its first bytes, copied already.
RunStatus PieceWriter::writeBlock(int32_t copied) {
  const unsigned char* bytes = nullptr;
  const int32_t length = reader_.read(written_, &bytes);
  if (length < 0) {
    // Read before, now unreadable: the input failed under the run.
    printReadFailed(inputName_);
    (void)closePiece();
    return STATUS_FILE_FAILED;
  }
  if (length == 0) {
    // Read before, now gone: the input shrank, and ends here.
    gone_ = true;
    workers_.requestStop();
    return closePiece() ? STATUS_DONE : STATUS_FILE_FAILED;
  }
  if (length > copied &&
      !writeToPiece(bytes + copied, static_cast<size_t>(length) - static_cast<size_t>(copied)))
    return STATUS_FILE_FAILED;
  return STATUS_DONE;
}

// The input ends at the given block, or fails there: every block before it is written, and the
// last piece closed.
RunStatus PieceWriter::end(int64_t blocks, bool failed, bool lostDecoder) {
  const RunStatus status = write(blocks);
  if (status != STATUS_DONE || gone_) return status;
  if (failed && lostDecoder) {
    // The pump cuts at the frames the decoder gave of the block before it failed.
    for (; cutNext_ < cutCount_ && cuts_[cutNext_] == blocks; ++cutNext_) {
      if (!closePiece()) return STATUS_FILE_FAILED;
      if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
      if (!openNextPiece()) return STATUS_FILE_FAILED;
    }
    printDecodingFailed(inputName_);
    (void)closePiece();
    return STATUS_FILE_FAILED;
  }
  if (failed) {
    printReadFailed(inputName_);
    (void)closePiece();
    return STATUS_FILE_FAILED;
  }
  return closePiece() ? STATUS_DONE : STATUS_FILE_FAILED;
}
