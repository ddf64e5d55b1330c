#include "scan/exact_decoder.h"

#include <string.h>

#include <atomic>

#include "scan/admission.h"
#include "scan/decoder_calls.h"

void ExactDecoder::park(const Stretch& stretch) {
  parked_ = true;
  next_ = stretch.decodedUntil;
  if (stretch.frameEnd >= 0) end_ = stretch.fedFrom * BLOCK_SIZE + stretch.frameEnd;
  // Its frames past the stretch are kept: it stands past them, and the stretches after it may
  // have taken other decoders' frames there (a window that outlasts a stretch).
  const size_t from = firstFrameFrom(stretch.frames, stretch.end);
  frames_.count = stretch.frames.count - from;  // both lists hold as many
  if (frames_.count > 0)
    memcpy(frames_.items, stretch.frames.items + from, frames_.count * sizeof(Frame));
}

void ExactDecoder::takeOver(Stretch& stretch) {
  if (stretch.ownsDecoder) (void)DeinitDecoder(&stretch.decoder);
  stretch.decoder = *first_;
  stretch.ownsDecoder = false;
  parked_ = false;  // the stretch holds it, and parks it when it goes
  stretch.exact = true;
  stretch.fedFrom = 0;
  stretch.frames.count = 0;
  stretch.headEnd = stretch.first;  // its window before was compared already
  stretch.provingHead = stretch.toHeadEnd = false;
  stretch.tailCount = 0;
  stretch.tailEnd = INT64_MAX;
  stretch.tailProof = WindowProof();
  stretch.failed = stretch.full = stretch.ended = stretch.lostDecoder = false;
  stretch.dropped.store(false);
  stretch.decodedUntil = next_;
  stretch.frameEnd = end_;
  stretch.format = 0;  // not known: its next frame starts the counts of the window after again
  stretch.phase = decoderCalls().decoderPhase(&stretch.decoder);
  stretch.reservoir = stretch.rewrites = 0;
  stretch.past = PastWindow();
  stretch.reservoirBytes = ReservoirBytes();
  frames_.count = 0;  // every one of them is decided
}

void ExactDecoder::restart() {
  (void)DeinitDecoder(first_);
  // Should it not start, every decodeBuf fails: the run ends at the first block, as the pump's.
  if (InitDecoder(first_) != 0) first_->handle = nullptr;
  parked_ = true;
  next_ = end_ = 0;
  frames_.count = 0;
}

size_t ExactDecoder::framesBefore(int64_t offset) const {
  size_t count = 0;
  while (count < frames_.count && frames_.items[count].offset() < offset) ++count;
  return count;
}

void ExactDecoder::goOn(int64_t firstBlock, int64_t until, int64_t decidedEnd, bool& ended,
                        bool& failed) {
  // Its frames are wanted from the end of the last frame decided on: the decoder that gave the
  // waiting frames may have stepped over some after it (a free-format frame whose size it never
  // learnt), and libmpg123 can hand out frames of several earlier blocks at once. Frames of the
  // blocks it took in an earlier call are kept from then.
  const size_t keptFrom = framesBefore(decidedEnd);
  const size_t kept = frames_.count - keptFrom;
  if (kept > 0) memmove(frames_.items, frames_.items + keptFrom, kept * sizeof(Frame));
  frames_.count = kept;
  // Past this point its frames are gone: not expected, as every frame before it came from it,
  // unless every frame it gave is decided already (a decoder that stopped handing out frames
  // past its stretch, holding its input for a frame that never comes, say): then it goes on from
  // where it stands.
  const int64_t reach = kept > 0 ? frames_.items[0].block : next_;
  const bool allDecided = kept == 0 && end_ <= decidedEnd;
  ended = false;
  failed = !parked_ || (reach > firstBlock && !allDecided);
  const int64_t endBlock = decidedEnd / BLOCK_SIZE;  // where a frame after it can end
  if (!failed) decode(endBlock < firstBlock ? endBlock : firstBlock, until, ended, failed);
}

// Takes the blocks from next_ up to until, adding to frames_ the frames of the blocks from first
// on; ended and failed say how it stopped.
void ExactDecoder::decode(int64_t first, int64_t until, bool& ended, bool& failed) {
  Stretch exact;
  exact.decoder = *first_;
  exact.fedFrom = 0;
  exact.exact = true;
  exact.heldBoundOnly = true;
  exact.first = first;
  exact.end = exact.until = until;
  exact.frames = frames_;
  exact.decodedUntil = next_;
  const std::atomic<bool> never{false};
  decodeInto(exact, reader_, next_, never, true);
  frames_ = exact.frames;
  exact.frames.items = nullptr;  // frames_'s storage, not the local stretch's
  next_ = exact.decodedUntil;
  if (exact.frameEnd >= 0) end_ = exact.frameEnd;
  // Stopped with its list full, it has reached no end: its callers take the frames and go on.
  ended = exact.ended;
  failed = exact.failed;
  lostDecoder_ = exact.lostDecoder;
}
