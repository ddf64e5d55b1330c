#pragma once
#include <stdint.h>

#include "driver/pump.h"
#include "pause/settings.h"

// Blocks per read from the input: 16 KiB at a time. A read from the page cache costs a few
// microseconds, the decoding of its 39 blocks a millisecond or more; and each of up to 19 readers
// holds its bytes for the whole run.
constexpr int64_t READ_BLOCKS = 16384 / BLOCK_SIZE;

// Reads the input's blocks by position, 16 KiB at a time, for one decoder or the writer. Its
// buffer is taken by openReader, before the scan's threads start, and freed by the scan.
struct BlockReader {
  int fd = -1;
  int64_t firstBlock = 0;  // the block at buffer[0]
  int64_t bytes = 0;       // bytes in the buffer
  unsigned char* buffer = nullptr;

  // The block's length (BLOCK_SIZE, less for the last, 0 past the end); -1 when the read failed.
  // *start points into the buffer, valid until the next read.
  int32_t read(int64_t block, const unsigned char** start);

 private:
  bool fill(int64_t block);
};

// Reads up to size bytes of the file open as fd from the offset on, as several threads may at once
// with the same fd: 0 at its end, -1 when the read failed. On Linux the fd's position stays where
// it was; on Windows the handle's moves to where the read ended, so whoever reads the file through
// its position afterwards puts it where it wants first.
int32_t readAt(int fd, unsigned char* buffer, int32_t size, int64_t offset);

// Takes the reader's 16 KiB buffer, reading from fd: false when there is no memory for it.
bool openReader(BlockReader& reader, int fd);
