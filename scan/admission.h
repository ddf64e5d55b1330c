#pragma once
#include <stddef.h>
#include <stdint.h>

#include "scan/shape.h"
#include "scan/stretch.h"

// Whether a later stretch's frames may be taken after an earlier one's: pure functions over the
// frame records and window facts the two decoders gave.

// Whether two decoders gave the same frame: the same bytes of the input, handed out at the same
// place, of the same length. Frames of two chains of headers that interleave can agree in all
// but where they lie.
bool sameFrame(const Frame& a, const Frame& b);

// The index of the list's first frame of the given block or a later one (count when none is).
size_t firstFrameFrom(const FrameList& list, int64_t block);

// Where the window after the boundary between the two ends: where the earlier decoder's frames
// proved it, at most the shape's window after the boundary.
int64_t windowEndAfter(const Stretch& before, const Stretch& after, const ScanShape& shape);

// Whether the later stretch's frames can be taken: in the shape's window after the boundary, both
// decoders gave the same frames, of the same lengths, with the same loudness floor and sum of
// magnitudes, enough of them to show that the later decoder has found its way into the stream,
// ending in frames that rewrote both decoders' state, and both stand in the same synthesis phase
// after the last; and the later decoder's window, counted on its own frames, ends at the same
// block, so that it follows its frames past the window from where the merge takes it. Always true
// in a doubting shape, unless one failed or the later one is full.
bool agree(const Stretch& before, const Stretch& after, const ScanShape& shape);

// When the later stretch's decoder gave the earlier one's frames in the window, at the same places
// (their samples may differ with the phase), by how many steps its phase fell short of the
// earlier decoder's after the window's last frame (0 to 15); -1 when that cannot be told.
int32_t phaseMissed(const Stretch& before, const Stretch& after, const ScanShape& shape);

// Whether a later stretch that was not taken may still be taken at the next boundary: both
// decoders gave the window's frames at the same places, enough of them, and the later decoder's
// are its own to give, so that only their samples differed or did not show a rewritten state
// (silence, say). Not on input that is no MP3, free format, or formats that keep changing.
bool mayAgreeLater(const Stretch& before, const Stretch& after, const ScanShape& shape);

// Whether the later decoder found nothing of the input that the earlier one did in the window
// after the boundary: the earlier one found too few frames there to compare, or the later one
// none of them. On MP3 that does not happen at two boundaries in a row.
bool foundNothingAlike(const Stretch& before, const Stretch& after, const ScanShape& shape);

// After agreement, the later stretch's frames in the window become the earlier stretch's: the same
// frames, with the answers of the decoder that has come further. False, changing nothing, when
// they would not fit.
bool takeWindow(const Stretch& before, Stretch& after, const ScanShape& shape);
