#pragma once
#include <stdint.h>
#include <stdio.h>

#include "decoder/decoder.h"
#include "driver/pump.h"

// The parallel scan: several decoders, each started a little before its own stretch of the input,
// and a merge that takes their frames in order, checks them against each other and keeps only
// what the one decoder of the sequential pump would have given, quiet answers included. Pieces,
// announcements and statuses are the pump's, byte for byte.

// How many decoders to run at once on this input; 1 means the sequential pump. More than one
// only for a regular file long enough to pay (the scan shape's minBlocks), with a decoder library
// that promises independent states (ParallelDecoding), and more than one processor for this
// process: KORVANE_THREADS when it is a whole number from 1, otherwise the processors the process
// may run on.
int scanThreads(FILE* input);

// How the scan ended.
struct ScanOutcome {
  enum Kind {
    NOT_STARTED,  // no memory or no thread for it: nothing was read or written, the pump cuts
    FINISHED,     // the run is over, with status
    HANDED_OVER,  // the pump cuts the rest from block resumeBlock on, as one thread would there
  } kind;
  RunStatus status;
  int64_t resumeBlock;
};

// Cuts the input with that many decoders. The first piece is open, first is the run's decoder,
// ready and not yet fed: it decodes from the start of the input, and stays the caller's to
// release. FINISHED ends like the pump's loop, with its status: whole pieces, the failure's text,
// or an interrupt noted and the piece being written removed. HANDED_OVER whenever the run's own
// decoder has to decode on alone: every block before resumeBlock is written, the pause tracker
// (pauseTracker()) and first stand as the pump's would before that block, and the pieces are the
// pump's up to there; the decoders are stopped.
ScanOutcome cutInParallel(FILE* input, const char* inputName, DecoderState* first, int threads);
