#pragma once
#include <stdint.h>

// The test programs' check of the parallel scan frame by frame: every frame a later decoder gives
// is compared with the frame that a decoder begun at block 0, fed as the pump feeds its own, gives
// at the same place in the input, by a digest of its samples.

// What the check met in a run.
struct OracleCounts {
  int64_t later = 0;      // frames from later decoders whose answers the run took
  int64_t unsure = 0;     // of them, unsure ones: their answers were tried whatever the samples
  int64_t differing = 0;  // sure ones whose samples were not the run's own decoder's
  int64_t furthest = -1;  // the largest offset in the input of a frame from a later decoder
};

// Decodes the input as the run's own decoder will and installs the check for the scan's next runs:
// false when the input cannot be read or decoded. A sure frame that differs is reported (in
// reportName when given, else on the descriptor reportFd) and ends the process with abort(); at
// normal exit the counts are written to reportName ("later N unsure N differing N furthest N").
// Counts add up over the inputs checked in one process.
bool installFrameOracle(const char* inputName, const char* reportName, int reportFd = 2);
OracleCounts frameOracleCounts();
