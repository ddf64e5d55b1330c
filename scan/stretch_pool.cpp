#include "scan/stretch_pool.h"

#include <stdlib.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <new>

namespace {

// Stretches handed out and not yet merged, at most: each holds up to 256 KiB of frame records, 41
// KiB of window facts and a libmpg123 handle of about 96 KiB, whatever the input.
constexpr int MAX_SLOTS = 26;

}  // namespace

void StretchPool::queue(int64_t index) {
  if (index >= layout_.count) return;
  Stretch& stretch = stretches_[index % slots_];
  stretch.index = index;
  stretch.first = index == 0 ? 0 : nextFirst_;
  stretch.end = index + 1 == layout_.count ? INT64_MAX : boundaryAfter(index, stretch.first);
  nextFirst_ = stretch.end;
  stretch.until = stretch.end == INT64_MAX ? INT64_MAX : stretch.end + shape_.windowBlocks;
  stretch.anchorOffset = -1;
  resetDecoding(stretch);
  // A later decoder begins the shape's warm-up before its stretch, or later where the frames just
  // before it show that fewer blocks fill its reservoir and rewrite its history.
  int64_t offset = 0, late = 0;
  int32_t phase = 0;
  stretch.fedFrom =
      index > 0 && stretch.first > shape_.warmUpBlocks ? stretch.first - shape_.warmUpBlocks : 0;
  if (index > 0 && walk_.anchorAt(walkReader_, stretch.fedFrom * BLOCK_SIZE, offset, phase)) {
    stretch.anchorOffset = offset;
    stretch.anchorPhase = phase;
    // Not inside a tag or junk the walk stepped over, whose bytes it would take for frames.
    if (offset / BLOCK_SIZE > stretch.fedFrom && offset / BLOCK_SIZE <= stretch.first)
      stretch.fedFrom = offset / BLOCK_SIZE;
  }
  if (index > 0 && walk_.lateStart(walkReader_, stretch.first * BLOCK_SIZE, late, offset, phase) &&
      late > stretch.fedFrom && late < stretch.first) {
    stretch.fedFrom = late;
    stretch.anchorOffset = offset;
    stretch.anchorPhase = phase;
  }
  workers_.queue(stretch);
}

// Everything a stretch's decoding leaves, for a decoder to begin it afresh.
void StretchPool::resetDecoding(Stretch& stretch) {
  stretch.headEnd = stretch.first + shape_.windowBlocks;
  stretch.tailEnd = INT64_MAX;
  stretch.headProof = stretch.tailProof = WindowProof();
  stretch.provingHead = stretch.toHeadEnd = false;
  stretch.frames.count = stretch.headCount = stretch.tailCount = 0;
  stretch.decoder.handle = nullptr;
  stretch.ownsDecoder = stretch.exact = stretch.ended = stretch.failed = stretch.full = false;
  stretch.lostDecoder = false;
  stretch.decodedUntil = stretch.first;
  stretch.format = stretch.reservoir = stretch.rewrites = 0;
  stretch.frameEnd = -1;
  stretch.foreseen = -1;
  stretch.phaseSet = false;
  stretch.phaseShift = &phaseShift_;
  stretch.shiftUsed = 0;
  stretch.headShift = -1;
  stretch.phase = -1;
  stretch.past = PastWindow();
  stretch.reservoirBytes = ReservoirBytes();
  stretch.headKept = stretch.tailKept = DecoderKept{0, 0, 0, -1};
  stretch.windowCount = 0;
  stretch.dropped.store(false);
}

// A later decoder put into the phase foreseen, and not taken for its phase alone, shows how far the
// foresight misses from there on (a frame before it stopped part of the way, which headers do not
// show): the decoders that take their phase from now on are put off by that much, and those handed
// out after it begin again. One such frame costs a stretch or two, not the rest of the input.
void StretchPool::learnPhase(int32_t missed, const Stretch& stretch) {
  if (missed < 0 || stretch.headShift < 0) return;
  const int32_t shift = (stretch.headShift + missed) & 15;
  if (shift == phaseShift_.load()) return;
  phaseShift_.store(shift);
  for (int64_t index = stretch.index + 1; index < queuedUntil_; ++index)
    slot(index).dropped.store(true);
  for (int64_t index = stretch.index + 1; index < queuedUntil_; ++index) requeue(slot(index));
}

// The stretch, handed out already, is decoded again from its start by a fresh decoder, which
// begins where it was to begin: its worker stops before its next block.
void StretchPool::requeue(Stretch& stretch) {
  if (!workers_.waitFor(stretch)) return;  // an interrupt came: the run ends
  if (stretch.ownsDecoder) (void)DeinitDecoder(&stretch.decoder);
  resetDecoding(stretch);
  workers_.queue(stretch);
}

// Where the stretch after the one of that index, which begins at first, begins: where the layout
// puts it, or where the placer moves it, at most a whole stretch's length either way. Every stretch
// keeps the shortest length the layout gives one: a boundary moved past the next ones pushes them
// on, and each leaves room for the stretches after it.
int64_t StretchPool::boundaryAfter(int64_t index, int64_t first) {
  const int64_t laid = stretchFirstBlock(layout_, index + 1);
  if (!placing_) return laid;
  const int64_t shortest = 2 * (shape_.warmUpBlocks + shape_.windowBlocks);
  const int64_t reach = layout_.blocks;  // a whole stretch's length
  const int64_t least = first + shortest;
  const int64_t last = blocks_ - (layout_.count - index - 1) * shortest;
  const int64_t low = least > laid - reach ? least : laid - reach;
  const int64_t high = laid + reach < last ? laid + reach : last;
  if (low > high) {
    const int64_t pushed = laid > least ? laid : least;
    return pushed < last ? pushed : last > first ? last : first + 1;
  }
  const int64_t nominal = laid < low ? low : laid > high ? high : laid;
  // The boundary after this one can reach as far again.
  const int64_t horizon = high + reach < blocks_ ? high + reach : blocks_;
  return placer_.place(walkReader_, nominal, low, high, horizon, shape_.windowBlocks);
}

// Gives the stretch's slot to the next stretch. Its decoder goes if it owns it.
void StretchPool::release(Stretch& stretch) {
  if (stretch.ownsDecoder) (void)DeinitDecoder(&stretch.decoder);
  stretch.decoder.handle = nullptr;
  stretch.ownsDecoder = false;
  workers_.release(stretch);
}

// Hands out stretches ahead of the one being merged, as far as the slots go; only the next one
// while the decoders disagree, as on input that is not MP3, where the merge decodes every
// stretch again itself: the other threads' work would be lost and would only slow it down.
void StretchPool::refill(int64_t merging, bool probation) {
  const int64_t limit = merging + (probation ? 2 : slots_ - 1);
  while (queuedUntil_ < layout_.count && queuedUntil_ < limit) {
    if (!workers_.isFree(stretches_[queuedUntil_ % slots_])) return;
    queue(queuedUntil_++);
  }
}

// Everything the slots and the workers will use, at its full capacity: the workers' reads, every
// stretch's frames and window facts. Pages not yet touched cost no resident memory.
bool StretchPool::takeMemory(int threads) {
  threads_ = threads;
  layout_ = layOutStretches(blocks_, threads_, shape_);
  if (threads_ > layout_.count) threads_ = static_cast<int>(layout_.count);
  // Boundaries move only where the layout's shortest stretch is long enough for a warm-up and a
  // window on either side.
  const int64_t eighths = layout_.count - layout_.whole - layout_.halves - layout_.quarters;
  const int64_t shortestLaid = layout_.halves == 0    ? layout_.blocks
                               : eighths > 0          ? layout_.blocks / 8
                               : layout_.quarters > 0 ? layout_.blocks / 4
                                                      : layout_.blocks / 2;
  placing_ = shortestLaid >= 2 * (shape_.warmUpBlocks + shape_.windowBlocks);
  // The one being merged and the one before it, and four for each worker, so that workers that
  // finish early find stretches waiting while the merge waits for an earlier one: the merge takes
  // stretches in order, and one decoded on a slower processor holds it while the others go on,
  // through the last round's halves, quarters and eighths (with one each, 8 threads idled about
  // 80 ms after the first round of an hour's stretches; with two each, 5 to 13 ms each before the
  // last round's stretches). At most MAX_SLOTS, which keeps memory in its bound: three each for 8
  // threads, which an hour's 8 threads take as fast as four.
  slots_ = 4 * threads_ + 2 < MAX_SLOTS ? 4 * threads_ + 2 : MAX_SLOTS;
#if defined(__GLIBC__)
  // The workers' libmpg123 handles come from the one heap: with an arena for each thread, glibc
  // keeps up to 128 KiB freed in each, beside the handles alive (1 MiB more at 16 threads). The
  // workers allocate only when a decoder starts: they do not wait on each other for it.
  (void)mallopt(M_ARENA_MAX, 1);
#endif
  void* memory = calloc(static_cast<size_t>(slots_), sizeof(Stretch));
  if (memory == nullptr) return false;
  stretches_ = static_cast<Stretch*>(memory);
  for (int i = 0; i < slots_; ++i) new (&stretches_[i]) Stretch();
  // Every slot's frame records and window facts in one piece: one request to the system, not two
  // for each slot (1.8 ms before the first decoder for 34 slots, 0.3 ms in one piece).
  const size_t records = frameCapacity_ * sizeof(Frame);
  const size_t perSlot = records + 2 * shape_.windowFrames * sizeof(WindowFacts);
  static_assert(sizeof(Frame) % alignof(WindowFacts) == 0, "window facts follow frame records");
  slotMemory_ = static_cast<unsigned char*>(malloc(perSlot * static_cast<size_t>(slots_)));
  if (slotMemory_ == nullptr) return false;
  for (int i = 0; i < slots_; ++i) {
    Stretch& stretch = stretches_[i];
    unsigned char* memory = slotMemory_ + perSlot * static_cast<size_t>(i);
    stretch.frames.place(reinterpret_cast<Frame*>(memory), frameCapacity_);
    stretch.head = reinterpret_cast<WindowFacts*>(memory + records);
    stretch.tail = stretch.head + shape_.windowFrames;
  }
  return workers_.takeMemory(threads_, fd_) && openReader(walkReader_, fd_);
}

bool StretchPool::start(const DecoderState* first) {
  // The workers start with nothing queued: refill queues the stretches, each after the walk of the
  // frame headers has foreseen its phase, and the first is decoded while the walk goes on.
  return workers_.start(stretches_, slots_, first);
}

void StretchPool::finish() {
  workers_.finish();
  for (int i = 0; stretches_ != nullptr && i < slots_; ++i)
    if (stretches_[i].ownsDecoder) (void)DeinitDecoder(&stretches_[i].decoder);
  free(slotMemory_);
  free(stretches_);
  free(walkReader_.buffer);
}
