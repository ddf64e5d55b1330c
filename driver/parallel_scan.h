#pragma once
#include <stdio.h>

#include "decoder/decoder.h"
#include "driver/pump.h"

// The parallel scan: several decoders, each started a little before its own stretch of the input,
// and a merge that takes their frames in order, checks them against each other and keeps only
// what the one decoder of the sequential pump would have given, quiet answers included. Pieces,
// announcements and statuses are the pump's, byte for byte.

// How many decoders to run at once on this input; 1 means the sequential pump. More than one
// only for a regular file long enough to pay, with a decoder library that promises independent
// states (ParallelDecoding), and more than one processor for this process: KORVANE_THREADS when
// it is a whole number from 1, otherwise the processors the process may run on.
int scanThreads(FILE* input);

// Cuts the input with that many decoders. The first piece is open, first is the run's decoder,
// ready and not yet fed: it decodes from the start of the input, and stays the caller's to
// release. Ends like the pump's loop, with its status: whole pieces, the failure's text, or an
// interrupt noted and the piece being written removed. False when the scan could not start (no
// memory or no thread for it): then nothing has been read or written, and the pump cuts.
bool cutInParallel(FILE* input, const char* inputName, DecoderState* first, int threads,
                   RunStatus* status);
