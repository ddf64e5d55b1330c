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
// comes back. A boundary inside an ID3 tag moves out of it too. The headers are followed as
// PhaseWalk follows them (over tags, and junk up to MAX_JUNK); where they cannot be, the
// boundaries stay. Only time depends on where they fall.
class BoundaryPlacer {
 public:
  // The first block of the stretch that would begin at nominal: nominal, or the block in [low,
  // high] nearest to it where the stream uses every part it has used, leaving room blocks for a
  // window before a change. Asked for every boundary, in the order of the input.
  int64_t place(BlockReader& reader, int64_t nominal, int64_t low, int64_t high, int64_t room);

 private:
  // Walks over one frame, a tag, or junk up to the next frame: false when the walk is lost.
  bool step(BlockReader& reader);
  int64_t outOfTag(int64_t nominal, int64_t low, int64_t high, int64_t room);

  bool started_ = false, lost_ = false;
  int64_t next_ = 0;       // where the next header should be
  uint8_t used_ = 0;       // the parts every frame walked over used
  int64_t fullEnd_ = -1;   // where the latest frame that used all of them ended
  int64_t poorFrom_ = -1;  // where the run of frames using fewer that the walk is in began
  int64_t returnAt_ = -1;  // the first frame using all of them after such a run, once met
  // The run a look ahead went through to its return: where it began, and fullEnd_ before it.
  int64_t runStart_ = -1, runFullEnd_ = -1;
  int64_t tagFrom_ = -1, tagTo_ = -1;  // the latest ID3 tag walked over
  bool fullBefore_ = true;  // the boundary placed before fell where the stream used every part
};
