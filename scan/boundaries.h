#pragma once
#include <stdint.h>

#include "scan/block_reader.h"

// Where stretches meet. A later decoder taken at a boundary is in the run's own decoder's state for
// the parts its window's format uses (StateParts in scan/stretch.h); should the stream come back
// later to a format that uses more (stereo after mono, layer III after layer II), the frames that
// wake the others are unsure, and a pause around them goes to the run's own decoder. Chapters of
// other formats joined into one file do that at every chapter. So a boundary that falls where the
// stream uses fewer parts than it has used before moves, within the reach it is given, to where
// the stream uses them all: before the change, with room for a window, or just after the stream
// comes back. A boundary inside an ID3 tag, junk, or frames found in them moves out of them too.
// The headers are followed as PhaseWalk follows them (over tags, and junk up to MAX_JUNK); where
// they cannot be, the boundaries stay. Only time depends on where they fall.
class BoundaryPlacer {
 public:
  // The first block of the stretch that would begin at nominal: nominal, or the block in [low,
  // high] nearest to it where the stream uses every part it has used, leaving room blocks for a
  // window before a change, for a run of fewer parts that ends before the horizon (a block).
  // Asked for every boundary, in the order of the input.
  int64_t place(BlockReader& reader, int64_t nominal, int64_t low, int64_t high, int64_t horizon,
                int64_t room);
  // Whether the walk has met a steady run of frames.
  bool foundSteadyFrames() const { return steadyEnd_ >= 0; }

 private:
  // Frames in a row, each where the one before ends and of its kind, before the run counts as
  // steady: frames found in junk or in a tag's bytes seldom make it.
  static constexpr int32_t STEADY = 3;
  // Bytes searched for a header at most: 64 KiB and an eighth of the input walked over.
  static constexpr int64_t MAX_SEARCHED = 65536;

  // Walks over one frame, a tag, or junk up to the next frame: false when the walk is lost.
  bool step(BlockReader& reader);
  // The boundary room blocks before the end of steady frames, or a third of that when low
  // allows no more; -1 when neither is in reach.
  int64_t before(int64_t end, int64_t low, int64_t room) const;
  // The nearer to nominal of two places (-1 none), nominal when neither.
  int64_t nearer(int64_t nominal, int64_t before, int64_t after);

  bool started_ = false, lost_ = false;
  int64_t next_ = 0;      // where the next header should be
  int64_t searched_ = 0;  // bytes searched for headers
  // The run of frames the latest belongs to.
  int64_t chainFrom_ = -1, chainEnd_ = -1;
  int32_t chainKind_ = -1, chainLength_ = 0;
  int64_t steadyEnd_ = -1;             // where the latest frame of a steady run ended
  int64_t tagFrom_ = -1, tagTo_ = -1;  // the latest ID3 tag walked over
  uint8_t used_ = 0;                   // the parts every steady frame used
  int64_t fullEnd_ = -1;               // where the latest that used all of them ended
  int64_t poorFrom_ = -1;  // where the run of steady frames using fewer that the walk is in began
  int64_t returnAt_ = -1;  // the first steady frame using all of them after such a run
  // The run a look ahead went through to its return: where it began, and fullEnd_ before it.
  int64_t runStart_ = -1, runFullEnd_ = -1;
  bool fullBefore_ = true;  // the boundary placed before fell where the stream used every part
};
