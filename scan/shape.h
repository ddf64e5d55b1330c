#pragma once
#include <stddef.h>
#include <stdint.h>

// The parallel scan's shape: how the input is split among the decoders and what the merge checks
// at each boundary. Read when a scan starts; korvane ships SHIPPED_SCAN_SHAPE and nothing in the
// shipped program changes it.
struct ScanShape {
  // Blocks of a stretch: 1.7 MB, so that warm-up and window cost 2 % more decoding, and memory is
  // the same whatever the input's length.
  int64_t stretchBlocks;
  // Inputs of fewer blocks are cut by the pump.
  int64_t minBlocks;
  // Blocks a decoder takes before its own stretch, at most: a decoder started mid-stream has found
  // the frames and filled its bit reservoir and synthesis history after 1 to 16 blocks on the
  // streams measured. It begins later where the frames before its stretch show that fewer blocks
  // do (PhaseWalk::lateStart).
  int64_t warmUpBlocks;
  // Blocks after a boundary in which the decoders on either side must agree, at most (the window
  // ends sooner where its frames prove it: WindowProof), and the frames they must agree on at
  // least, before the later one's frames are taken.
  int64_t windowBlocks;
  size_t agreeFrames;
  // Bytes of frame records a stretch may hold, and window frames whose samples it may compare.
  size_t frameStorageBytes;
  size_t windowFrames;
  // True only in a test build: the later stretches' frames are all taken without agreement and
  // all unsure, so that the run's own decoder decides the first of them and hands the run to the
  // pump there, wherever in a stretch that falls.
  bool doubt;
};

// What korvane ships: 4096-block stretches from 8192 blocks (3.4 MB) of input on, 32 blocks of
// warm-up, agreement on 16 frames in at most 72 blocks (room for 17 of the largest frames of a
// fixed bitrate, 1,728 bytes: layer II at 384 kbit/s and 32 kHz), 256 KiB of frame records a
// stretch, and 1762 window frames (72 blocks of frames of 17 bytes).
constexpr ScanShape SHIPPED_SCAN_SHAPE = {4096, 8192, 32, 72, 16, 262144, 1762, false};

// The shape the next scan takes: SHIPPED_SCAN_SHAPE unless setScanShape chose another.
const ScanShape& scanShape();

// Makes the given shape the scan's, for test programs only, before the run. False, changing
// nothing, for a shape the scan cannot run with: a stretch or window of no block, agreement on
// fewer than 3 frames (the rewriting frames a window ends in), or frame storage for fewer than
// two blocks' frames.
bool setScanShape(const ScanShape& shape);

// Where the stretches of an input lie. As many whole rounds of the threads as the input takes, of
// at most the shape's blocks each, so that no thread is left with a round's last stretch alone;
// but the processors are not equally fast (a virtual machine's share of a host, a laptop's big and
// small cores), and threads that finish their last stretch early would wait for the slowest. So
// the last round's blocks are cut finer: one half-stretch for each thread, then quarters, then
// eighths, which the threads that are done first take. Each only where it is long enough that its
// warm-up and window (decoded twice) stay small beside it.
struct StretchLayout {
  int64_t count;     // stretches, at least 1
  int64_t blocks;    // of a whole stretch
  int64_t whole;     // stretches of that size before the finer ones
  int64_t halves;    // then halves: as many as the threads, or none
  int64_t quarters;  // then quarters, and eighths after them to the end
};
StretchLayout layOutStretches(int64_t blocks, int threads, const ScanShape& shape);
// The first block of the stretch of that index (below layout.count); the last stretch reaches the
// end of the input.
int64_t stretchFirstBlock(const StretchLayout& layout, int64_t index);
