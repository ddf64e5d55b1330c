/*
 * Reads the input by 416-byte block number through a buffer of READ_BLOCKS blocks, filled with
 * reads at explicit offsets that leave the descriptor's file position alone. openReader must come
 * first to allocate the buffer; read refills it whenever the asked block is not held.
 */
#include "scan/block_reader.h"

#include <errno.h>
#include <stdlib.h>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

// Answers the bytes read, 0 at end of file, or -1 on error; on POSIX a read cut short by a signal
// is retried.
int32_t readAt(int fd, unsigned char* buffer, int32_t size, int64_t offset) {
#if defined(_WIN32)
  // The handle is a synchronous one: ReadFile reads at the offset given and returns when done.
  const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE || size < 0) return -1;
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (ReadFile(file, buffer, static_cast<DWORD>(size), &got, &at) != 0)
    return static_cast<int32_t>(got);
  // A read at or past the end of the file fails with ERROR_HANDLE_EOF here; it becomes 0, as pread
  // gives.
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
#else
  ssize_t got = -1;
  do {
    got = pread(fd, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return static_cast<int32_t>(got);
#endif
}

int32_t BlockReader::read(int64_t block, const unsigned char** start) {
  // Refills when the block lies before the buffer or starts at or past the bytes it holds; a block
  // past the end of file then gives 0.
  if (block < firstBlock || (block - firstBlock) * BLOCK_SIZE >= bytes) {
    if (!fill(block)) return -1;
  }
  const int64_t offset = (block - firstBlock) * BLOCK_SIZE;
  *start = buffer + offset;
  const int64_t left = bytes - offset;
  // A full block except at the end: with 1000 bytes held, the third block starts at 832 and gives
  // 168.
  return static_cast<int32_t>(left < BLOCK_SIZE ? (left < 0 ? 0 : left) : BLOCK_SIZE);
}

bool BlockReader::fill(int64_t block) {
  firstBlock = block;
  bytes = 0;
  const int64_t wanted = READ_BLOCKS * BLOCK_SIZE;
  // Reads may come back short, so this loops until the buffer is full or the file ends.
  while (bytes < wanted) {
    const int32_t got = readAt(fd, buffer + bytes, static_cast<int32_t>(wanted - bytes),
                               block * BLOCK_SIZE + bytes);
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
