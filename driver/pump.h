#pragma once
#include <stddef.h>

// Bytes of stdio buffer for the input and for each piece: reads and writes reach the system in
// runs this long, never one call per block.
constexpr size_t FILE_BUFFER_SIZE = 1 << 16;

// How a run ends; the process exits with this status.
enum RunStatus {
  STATUS_DONE = 0,         // the input was read to its end and every piece is complete
  STATUS_USAGE = 2,        // not exactly one argument
  STATUS_FILE_FAILED = 3,  // the decoder could not start or failed, or the input or a piece
                           // could not be opened, read or written
  STATUS_INTERRUPTED = 4,  // a signal asked the run to end; the process ends by that signal
};

// Cuts the file inputName into pieces named "001_" + inputName, "002_" + inputName, ... at its
// pauses. Each piece is a run of whole 416-byte blocks of the input, so the pieces laid end to end
// give the input back. Announces each piece on standard error as it is created. On a failure,
// writes its one text to standard error and answers STATUS_FILE_FAILED: the pieces before stay
// as they are on disk, the piece being written holds the blocks that were written successfully.
// Interrupted (see interrupt.h), it removes the piece being written, keeps the whole ones before
// it and answers STATUS_INTERRUPTED, saying nothing more.
RunStatus runBlockPump(const char* inputName);
