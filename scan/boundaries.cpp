#include "scan/boundaries.h"

#include "scan/phase_walk.h"
#include "scan/stretch.h"

bool BoundaryPlacer::step(BlockReader& reader) {
  bool overTag = false;
  const int64_t at = next_;
  if (!stepOverTag(reader, next_, started_, overTag)) return false;
  if (overTag) {
    tagFrom_ = at;
    tagTo_ = next_;
    return true;
  }
  unsigned char header[4];
  if (!bytesAt(reader, next_, header, 4)) return false;
  if (!started_ || !mayBeHeader(header)) {
    next_ = findFrame(reader, next_, started_);
    if (next_ < 0 || !bytesAt(reader, next_, header, 4)) return false;
    started_ = true;
  }
  const HeaderFacts facts = readHeader(header);
  if (facts.size == 0) return false;  // free format: its frames' size is not in the header
  uint8_t parts = facts.mono != 0 ? HISTORY_1 : HISTORY_1 | HISTORY_2;
  if (facts.sideInfo != 0) parts |= facts.mono != 0 ? OVERLAP_1 : OVERLAP_1 | OVERLAP_2;
  used_ |= parts;
  if (parts == used_) {
    fullEnd_ = next_ + facts.size;
    if (poorFrom_ >= 0) returnAt_ = next_;
    poorFrom_ = -1;
  } else if (poorFrom_ < 0) {
    poorFrom_ = next_;
  }
  next_ += facts.size;
  return true;
}

// A boundary inside a tag: a decoder begun there would take the tag's bytes for frames. Before
// the tag, with room for a window, or just after it, whichever is nearer.
int64_t BoundaryPlacer::outOfTag(int64_t nominal, int64_t low, int64_t high, int64_t room) {
  const int64_t before = tagFrom_ / BLOCK_SIZE - room, after = tagTo_ / BLOCK_SIZE + 1;
  fullBefore_ = poorFrom_ < 0;
  if (before >= low && (after > high || nominal - before <= after - nominal)) return before;
  return after <= high ? after : nominal;
}

int64_t BoundaryPlacer::place(BlockReader& reader, int64_t nominal, int64_t low, int64_t high,
                              int64_t room) {
  const int64_t at = nominal * BLOCK_SIZE;
  const bool previousFull = fullBefore_;
  fullBefore_ = false;
  // Where the run of frames that use fewer parts, around the boundary, begins, and the frame
  // after it: unless a look ahead from the boundary before went past it, the walk goes on to it.
  int64_t runFrom = -1, runLastFull = -1;
  if (next_ <= at) {
    returnAt_ = -1;
    while (!lost_ && next_ <= at) lost_ = !step(reader);
    if (lost_) return nominal;
    if (tagFrom_ <= at && at < tagTo_) return outOfTag(nominal, low, high, room);
    if (poorFrom_ < 0) {
      fullBefore_ = true;
      return nominal;
    }
    runFrom = poorFrom_;
    runLastFull = fullEnd_;
  } else if (runStart_ >= 0 && runStart_ <= at && (returnAt_ < 0 || returnAt_ > at)) {
    // Within the run that look ahead went through.
    runFrom = runStart_;
    runLastFull = runFullEnd_;
  } else {
    return nominal;
  }
  // Before the change, leaving room for the window after the boundary: its decoder then decodes
  // the whole run, and the return. A window at 128 kbit/s proves itself in 16 blocks: a third of
  // the room will do if need be.
  int64_t before = -1, after = -1;
  if (runLastFull >= 0) {
    before = runLastFull / BLOCK_SIZE - room;
    if (before < low) before = low <= runLastFull / BLOCK_SIZE - room / 3 ? low : -1;
  }
  // Or after the first frame of the return, which the decoder taken at the boundary before then
  // decodes, when that decoder was taken where the stream used every part.
  runStart_ = runFrom;
  runFullEnd_ = runLastFull;
  if (previousFull && returnAt_ < 0) {
    while (!lost_ && returnAt_ < 0 && next_ <= high * BLOCK_SIZE) lost_ = !step(reader);
  }
  if (previousFull && returnAt_ > at && returnAt_ / BLOCK_SIZE + 1 <= high)
    after = returnAt_ / BLOCK_SIZE + 1;
  fullBefore_ = before >= 0 || after >= 0;
  if (before < 0 || (after >= 0 && after - nominal < nominal - before))
    return after < 0 ? nominal : after;
  return before;
}
