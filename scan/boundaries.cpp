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
    const int64_t found = findFrame(reader, next_, started_);
    if (found < 0 || !bytesAt(reader, found, header, 4)) return false;
    searched_ += found - next_;
    next_ = found;
    started_ = true;
    if (searched_ > MAX_SEARCHED + next_ / 8) return false;
  }
  const HeaderFacts facts = readHeader(header);
  if (facts.size == 0) {
    // Free format, whose size the header does not give, or a header that is none: searched on,
    // within a budget that keeps the walk cheap beside the decoding.
    ++next_;
    return ++searched_ <= MAX_SEARCHED + next_ / 8;
  }
  const int32_t kind = facts.kind | facts.mono << 8;
  if (next_ == chainEnd_ && kind == chainKind_) {
    ++chainLength_;
  } else {
    chainFrom_ = next_;
    chainLength_ = 1;
    chainKind_ = kind;
  }
  chainEnd_ = next_ + facts.size;
  next_ += facts.size;
  if (chainLength_ < STEADY) return true;
  // A steady run of frames: their parts count, from the run's first frame on.
  const int64_t from = chainLength_ == STEADY ? chainFrom_ : chainEnd_ - facts.size;
  uint8_t parts = facts.mono != 0 ? HISTORY_1 : HISTORY_1 | HISTORY_2;
  if (facts.sideInfo != 0) parts |= facts.mono != 0 ? OVERLAP_1 : OVERLAP_1 | OVERLAP_2;
  used_ |= parts;
  if (parts == used_) {
    fullEnd_ = chainEnd_;
    if (poorFrom_ >= 0) returnAt_ = from;
    poorFrom_ = -1;
  } else if (poorFrom_ < 0) {
    poorFrom_ = from;
  }
  steadyEnd_ = chainEnd_;
  return true;
}

int64_t BoundaryPlacer::before(int64_t end, int64_t low, int64_t room) const {
  if (end < 0) return -1;
  // A window at 128 kbit/s proves itself in 16 blocks: a third of the room will do if need be.
  const int64_t block = end / BLOCK_SIZE - room;
  return block >= low ? block : low <= end / BLOCK_SIZE - room / 3 ? low : -1;
}

int64_t BoundaryPlacer::nearer(int64_t nominal, int64_t before, int64_t after) {
  fullBefore_ = before >= 0 || after >= 0;
  if (before < 0 || (after >= 0 && after - nominal < nominal - before))
    return after < 0 ? nominal : after;
  return before;
}

int64_t BoundaryPlacer::place(BlockReader& reader, int64_t nominal, int64_t low, int64_t high,
                              int64_t horizon, int64_t room) {
  const int64_t at = nominal * BLOCK_SIZE;
  const bool previousFull = fullBefore_;
  fullBefore_ = false;
  int64_t runFrom = -1, runLastFull = -1;
  if (next_ <= at) {
    returnAt_ = -1;
    const int64_t steadyBefore = steadyEnd_;
    while (!lost_ && next_ <= at) lost_ = !step(reader);
    if (lost_) return nominal;
    // Inside a tag, junk or frames not yet steady, a decoder begun there might take the bytes for
    // frames that the run's own decoder does not: before them, or where frames are steady again.
    const bool inTag = tagFrom_ <= at && at < tagTo_;
    if (inTag || chainLength_ < STEADY || at >= chainEnd_) {
      const int64_t earlier = before(inTag ? tagFrom_ : steadyBefore, low, room);
      const int64_t past = inTag ? tagTo_ : 0;
      // A run long enough for the warm-up and the window.
      const int64_t enough = 2 * room * BLOCK_SIZE;
      while (!lost_ && (chainFrom_ < past || chainEnd_ - chainFrom_ < enough) &&
             next_ <= high * BLOCK_SIZE)
        lost_ = !step(reader);
      int64_t later = -1;
      if (!lost_ && chainFrom_ >= past && chainEnd_ - chainFrom_ >= enough) {
        later = chainFrom_ / BLOCK_SIZE + room;
        if (later < nominal) later = nominal;  // steady there after all
        if (later > high) later = -1;
      }
      return nearer(nominal, earlier, later);
    }
    if (poorFrom_ < 0) {
      fullBefore_ = true;
      return nominal;
    }
    runFrom = poorFrom_;
    runLastFull = fullEnd_;
  } else if (runStart_ >= 0 && runStart_ <= at && (returnAt_ < 0 || returnAt_ > at)) {
    // Within the run that a look ahead from the boundary before went through.
    runFrom = runStart_;
    runLastFull = runFullEnd_;
  } else {
    return nominal;
  }
  // Before the change, leaving room for the window after the boundary: its decoder then decodes
  // the run, and the boundary after it can move past the return in turn. Or after the first frame
  // of the return, which the decoder taken at the boundary before then decodes, when that decoder
  // was taken where the stream used every part. Neither helps a run whose return lies beyond the
  // horizon: a decoder taken inside it meets the return whatever is done here.
  runStart_ = runFrom;
  runFullEnd_ = runLastFull;
  while (!lost_ && returnAt_ < 0 && next_ <= horizon * BLOCK_SIZE) lost_ = !step(reader);
  if (lost_ || returnAt_ <= at) return nominal;
  const int64_t earlier = before(runLastFull, low, room);
  const int64_t later =
      previousFull && returnAt_ / BLOCK_SIZE + 1 <= high ? returnAt_ / BLOCK_SIZE + 1 : -1;
  return nearer(nominal, earlier, later);
}
