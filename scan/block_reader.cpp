#include "scan/block_reader.h"

#if !defined(_WIN32)

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

int32_t BlockReader::read(int64_t block, const unsigned char** start) {
  if (block < firstBlock || (block - firstBlock) * BLOCK_SIZE >= bytes) {
    if (!fill(block)) return -1;
  }
  const int64_t offset = (block - firstBlock) * BLOCK_SIZE;
  *start = buffer + offset;
  const int64_t left = bytes - offset;
  return static_cast<int32_t>(left < BLOCK_SIZE ? (left < 0 ? 0 : left) : BLOCK_SIZE);
}

bool BlockReader::fill(int64_t block) {
  firstBlock = block;
  bytes = 0;
  const int64_t wanted = READ_BLOCKS * BLOCK_SIZE;
  while (bytes < wanted) {
    const ssize_t got = pread(fd, buffer + bytes, static_cast<size_t>(wanted - bytes),
                              static_cast<off_t>(block * BLOCK_SIZE + bytes));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    bytes += got;
  }
  return true;
}

bool openReader(BlockReader& reader, int fd) {
  reader.fd = fd;
  reader.firstBlock = 0;
  reader.bytes = 0;
  reader.buffer = static_cast<unsigned char*>(malloc(READ_BLOCKS * BLOCK_SIZE));
  return reader.buffer != nullptr;
}

#endif
