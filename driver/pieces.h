#pragma once
#include <stddef.h>

// The pieces of one run: "001_" + the input's name, "002_" + ..., created, announced, filled and
// closed one at a time. Every failure is reported here, with its one text.

// Prepares the names for inputName; false, after the failure text, when no name can be formed.
bool beginPieces(const char* inputName);
// Releases what beginPieces took; a piece still open is left as it is.
void endPieces();

// Creates and announces the next piece; false, after the failure text, when it can't.
bool openNextPiece();
// Closes the current piece; false, after the failure text, when its last bytes did not reach
// the file.
bool closePiece();
// Writes length bytes into the current piece; on a failed or short write, reports it and gives
// the piece up.
bool writeToPiece(const unsigned char* bytes, size_t length);
// Copies bytes of the file open as input, from offset on, into the current piece without passing
// them through korvane, where the system can (copy_file_range on Linux): returns how many, up to
// length. Fewer, down to none, when it cannot or when a read or a write fails: the rest is to be
// written with writeToPiece, which meets the failure again and reports it.
size_t copyIntoPiece(int input, long long offset, size_t length);
// Removes the piece being written, which will never be whole.
void abandonPiece();
