#pragma once
#include "scan/shape.h"

// The scan's shapes of the test programs, never installed. Fields: stretch, minimum, warm-up and
// window blocks, agree frames, frame storage bytes, window frames, doubt.

// korvane_small_chunks, and the parallel fuzzer: stretches 5 blocks long, 8 blocks of warm-up,
// agreement on 8 frames in 16 blocks and no minimum input length, so that in small files the
// stretches' boundaries and the decoders' disagreements fall everywhere.
constexpr ScanShape SMALL_CHUNKS_SHAPE = {5, 0, 8, 16, 8, 262144, 1152, false};

// korvane_doubtful, whose scan believes none of its later decoders: their first frame sends the
// run's own decoder on to it, and the pump cuts the rest from there.
constexpr ScanShape DOUBTFUL_SHAPE = {5, 0, 8, 48, 16, 262144, 1152, true};

// korvane_cramped, whose lists hold 300 frames and whose windows compare 24: stretches of 60 blocks
// with two frames to a block overflow, dense windows go uncompared, and the merge decodes on and
// decides exactly a list at a time.
constexpr ScanShape CRAMPED_SHAPE = {60, 0, 8, 16, 8, 3600, 24, false};

// korvane_long_stretches: stretches of 96 blocks, twice the shortest that a boundary moved may
// leave one (its warm-up and window, twice over), so that in inputs of a few hundred blocks the
// boundaries have room to move to where the stream uses every part it has used (BoundaryPlacer).
constexpr ScanShape LONG_STRETCHES_SHAPE = {96, 0, 8, 16, 8, 262144, 1152, false};
