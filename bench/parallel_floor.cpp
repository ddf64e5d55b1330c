// What the machine's threads can decode at most: the input in chunks of 512 blocks, which the
// threads take one after another as they finish, each decoded by a fresh libmpg123 handle set up
// as the decoder library sets it up, every frame drained and nothing else done. No warm-up, no
// comparison, no loudness, no pieces: a decoder begun at a chunk's first block misses or decodes
// wrong its first frames, which costs nothing here. The time it takes is the least any parallel
// cutter of this design can take on this machine; korvane's 8 threads are measured against it.
//   parallel_floor FILE THREADS
// Prints the frames decoded.
#include <fcntl.h>
#include <mpg123.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "decoder/mpg123_setup.h"
#include "pause/settings.h"

namespace {

constexpr int64_t CHUNK_BLOCKS = 512;
constexpr int64_t CHUNK_BYTES = CHUNK_BLOCKS * BLOCK_SIZE;

struct Work {
  int fd;
  int64_t chunks;
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> frames{0};
  std::atomic<bool> failed{false};
};

void decodeChunks(Work& work) {
  std::vector<unsigned char> bytes(CHUNK_BYTES);
  for (int64_t chunk = work.next++; chunk < work.chunks; chunk = work.next++) {
    const ssize_t length = pread(work.fd, bytes.data(), CHUNK_BYTES, chunk * CHUNK_BYTES);
    mpg123_handle* handle = openMpg123Feed();
    if (length < 0 || handle == nullptr) {
      work.failed = true;
      if (handle != nullptr) mpg123_delete(handle);
      return;
    }
    int64_t frames = 0;
    for (ssize_t at = 0; at < length; at += BLOCK_SIZE) {
      const ssize_t block = length - at < BLOCK_SIZE ? length - at : BLOCK_SIZE;
      if (mpg123_feed(handle, bytes.data() + at, static_cast<size_t>(block)) != MPG123_OK) break;
      for (;;) {
        off_t frameNumber = 0;
        unsigned char* audio = nullptr;
        size_t audioBytes = 0;
        const int result = mpg123_decode_frame(handle, &frameNumber, &audio, &audioBytes);
        if (result == MPG123_OK)
          ++frames;
        else if (result != MPG123_NEW_FORMAT)
          break;  // needs the next block, or this stretch does not decode
      }
    }
    mpg123_delete(handle);
    work.frames += frames;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc == 3 ? atoi(argv[2]) : 0;
  if (threads < 1 || threads > 256) {
    (void)fprintf(stderr, "usage: parallel_floor file.mp3 threads\n");
    return 2;
  }
  Work work;
  work.fd = open(argv[1], O_RDONLY);
  const off_t size = work.fd < 0 ? -1 : lseek(work.fd, 0, SEEK_END);
  if (size < 0) {
    (void)fprintf(stderr, "parallel_floor: cannot open %s\n", argv[1]);
    return 3;
  }
  work.chunks = (static_cast<int64_t>(size) + CHUNK_BYTES - 1) / CHUNK_BYTES;
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) running.emplace_back(decodeChunks, std::ref(work));
  for (std::thread& thread : running) thread.join();
  (void)close(work.fd);
  if (work.failed) {
    (void)fprintf(stderr, "parallel_floor: cannot read %s or start a decoder\n", argv[1]);
    return 3;
  }
  (void)printf("%lld frames\n", static_cast<long long>(work.frames.load()));
  return 0;
}
