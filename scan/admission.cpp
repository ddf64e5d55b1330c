#include "scan/admission.h"

#include <string.h>

bool sameFrame(const Frame& a, const Frame& b) {
  // A frame recorded without its place (size 0) is the same as none.
  return a.size != 0 && b.size != 0 && a.offset() == b.offset() && a.size == b.size &&
         a.block == b.block && a.indexInBlock == b.indexInBlock && a.bytes == b.bytes;
}

size_t firstFrameFrom(const FrameList& list, int64_t block) {
  size_t low = 0, high = list.count;
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (list.items[middle].block < block) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

int64_t windowEndAfter(const Stretch& before, const Stretch& after, const ScanShape& shape) {
  const int64_t shapes = after.first + shape.windowBlocks;
  return before.tailEnd < shapes ? before.tailEnd : shapes;
}

bool mayAgreeLater(const Stretch& before, const Stretch& after, const ScanShape& shape) {
  if (before.failed || after.failed || after.full) return false;
  const int64_t windowEnd = windowEndAfter(before, after, shape);
  const size_t from = firstFrameFrom(before.frames, after.first);
  const size_t count = firstFrameFrom(before.frames, windowEnd) - from;
  if (count < shape.agreeFrames || firstFrameFrom(after.frames, windowEnd) != count) return false;
  for (size_t i = 0; i < count; ++i)
    if (!sameFrame(before.frames.items[from + i], after.frames.items[i])) return false;
  return !after.frames.items[count - 1].untrusted;
}

bool foundNothingAlike(const Stretch& before, const Stretch& after, const ScanShape& shape) {
  const int64_t windowEnd = windowEndAfter(before, after, shape);
  const size_t from = firstFrameFrom(before.frames, after.first);
  const size_t end = firstFrameFrom(before.frames, windowEnd);
  if (end - from < shape.agreeFrames) return true;
  // Both lists are in the order of the input.
  const size_t afterEnd = firstFrameFrom(after.frames, windowEnd);
  for (size_t i = from, j = 0; i < end && j < afterEnd;) {
    const Frame& a = before.frames.items[i];
    const Frame& b = after.frames.items[j];
    if (a.offset() == b.offset() && a.size == b.size && a.size != 0) return false;
    if (a.offset() < b.offset())
      ++i;
    else
      ++j;
  }
  return true;
}

bool agree(const Stretch& before, const Stretch& after, const ScanShape& shape) {
  if (before.failed || after.failed || after.full) return false;
  if (shape.doubt) return true;
  // Both decoded the whole window, or both reached the end of the input at the same block in it.
  const int64_t windowEnd = windowEndAfter(before, after, shape);
  const bool bothThrough = before.decodedUntil >= windowEnd && after.decodedUntil >= windowEnd;
  const bool bothEnded = before.ended && after.ended && before.decodedUntil == after.decodedUntil;
  if (!bothThrough && !bothEnded) return false;
  const int64_t afterEnd = after.headEnd < after.first + shape.windowBlocks
                               ? after.headEnd
                               : after.first + shape.windowBlocks;
  if (afterEnd != windowEnd) return false;
  const size_t from = firstFrameFrom(before.frames, after.first);
  const size_t count = firstFrameFrom(before.frames, windowEnd) - from;
  if (count < shape.agreeFrames || firstFrameFrom(after.frames, windowEnd) != count) return false;
  // A window too crowded for its facts cannot be compared.
  if (count > before.tailCount || count > after.headCount) return false;
  for (size_t i = 0; i < count; ++i) {
    const Frame& a = before.frames.items[from + i];
    const Frame& b = after.frames.items[i];
    const WindowFacts& x = before.tail[i];
    const WindowFacts& y = after.head[i];
    if (!sameFrame(a, b) || x.floor != y.floor || x.magnitudes != y.magnitudes) return false;
  }
  // The same phase after the window's last frame: with all else the two decoders keep rewritten
  // by frames both read (below), they are then in the same state, and give the same samples.
  if (before.tail[count - 1].phase < 0 ||
      before.tail[count - 1].phase != after.head[count - 1].phase)
    return false;
  // And the same free-format size, reservoir count and latest header after it: what the decoder
  // library shows of all else the two keep must be equal too, whatever the argument below says.
  const DecoderKept& p = before.tailKept;
  const DecoderKept& q = after.headKept;
  if (p.previousSize < 0 || q.previousSize < 0 || p.freeFormatSize != q.freeFormatSize ||
      p.reservoir != q.reservoir || p.previousHeader != q.previousHeader ||
      p.previousSize != q.previousSize)
    return false;
  // The later decoder's frames from the window's end on must be its own to give: it has rewritten
  // what its format keeps since it began.
  if (after.frames.items[count - 1].untrusted) return false;
  // Equal samples do not make equal states: a frame that decoded to zeros in both left each
  // decoder's synthesis history and overlap as they were, and the earlier decoder may still hold
  // sound that the later one never heard. The window must end in frames that both synthesised to
  // the end, enough of them to rewrite all that: 16 synthesis steps and a layer III granule, which
  // takes 3 frames of layer I (12 steps each) and 2 of layers II (36) and III (18 a granule).
  const size_t rewriting = before.frames.items[from + count - 1].layer == 1 ? 3 : 2;
  for (size_t i = count - rewriting; i < count; ++i)
    if (!before.frames.items[from + i].synthesised || !after.frames.items[i].synthesised)
      return false;
  return true;
}

int32_t phaseMissed(const Stretch& before, const Stretch& after, const ScanShape& shape) {
  // The same frames at the same places: samples may differ with the phase.
  if (shape.doubt || !mayAgreeLater(before, after, shape)) return -1;
  if (firstFrameFrom(before.frames, windowEndAfter(before, after, shape)) -
          firstFrameFrom(before.frames, after.first) >
      before.tailCount)
    return -1;
  const size_t from = firstFrameFrom(before.frames, after.first);
  const size_t last =
      firstFrameFrom(before.frames, windowEndAfter(before, after, shape)) - from - 1;
  const int32_t earlier = before.tail[last].phase, later = after.head[last].phase;
  return earlier < 0 || later < 0 ? -1 : (earlier - later) & 15;
}

bool takeWindow(const Stretch& before, Stretch& after, const ScanShape& shape) {
  const int64_t windowEnd = windowEndAfter(before, after, shape);
  const size_t from = firstFrameFrom(before.frames, after.first);
  const size_t count = firstFrameFrom(before.frames, windowEnd) - from;
  const size_t replaced = firstFrameFrom(after.frames, windowEnd);
  const size_t kept = after.frames.count - replaced;
  if (count + kept > after.frames.capacity) return false;
  if (kept > 0)
    memmove(after.frames.items + count, after.frames.items + replaced, kept * sizeof(Frame));
  if (count > 0) memcpy(after.frames.items, before.frames.items + from, count * sizeof(Frame));
  after.frames.count = count + kept;
  return true;
}
