// libFuzzer target over the whole cut loop: the input is written to a file and cut by
// runBlockPump, with a decoder compiled in that makes up frames from the bytes of each block, so
// the input also decides where the pauses fall. Whatever the cuts, the run must succeed, every
// piece but the last must be whole blocks, and the pieces laid end to end must give the input.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "driver/pump.h"
#include "pause/settings.h"

namespace {

const char* const INPUT_NAME = "in.mp3";

[[noreturn]] void fail(const char* what) {
  (void)what;  // shown in the debugger and the sanitizer's stack trace
  abort();
}

// The decoder's view of the block being decoded: its bytes and the next frame to hand out.
std::vector<unsigned char> block;
size_t frameCount = 0, nextFrame = 0;
bool initialised = false;

std::string readWhole(const char* name) {
  std::string bytes;
  FILE* file = fopen(name, "rb");
  if (file == nullptr) return bytes;
  char buffer[1 << 16];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  (void)fclose(file);
  return bytes;
}

}  // namespace

// A block's first byte says how many frames it gives (0 to 16); frame i is made from the
// block's byte i + 1: one in 32 is loud, one in 4 is short (0 to 22 bytes), the rest are whole
// 4608-byte frames, so quiet runs often last the 58 frames of a pause, and in any block.
int32_t InitDecoder(DecoderState* state) {
  if (initialised) fail("InitDecoder twice");
  initialised = true;
  state->handle = &block;
  frameCount = nextFrame = 0;
  return 0;
}

int32_t decodeBuf(DecoderState* state, const unsigned char* input, int32_t inputSize,
                  unsigned char* pcm, int32_t pcmCapacity, int32_t* pcmBytes) {
  if (!initialised || state->handle != &block) fail("decodeBuf without InitDecoder");
  if (pcmCapacity != PCM_CAPACITY) fail("capacity");
  if (input != nullptr) {
    if (inputSize < 1 || inputSize > BLOCK_SIZE) fail("block size");
    block.assign(input, input + inputSize);
    frameCount = block[0] % 17;
    nextFrame = 0;
  } else if (inputSize != 0) {
    fail("drain call with a size");
  }
  if (nextFrame >= frameCount) return 1;
  const unsigned char kind = block[(nextFrame + 1) % block.size()];
  ++nextFrame;
  const int16_t sample = kind % 32 == 0 ? 5000 : 0;
  const int32_t bytes = kind % 4 == 1 ? kind % 23 : pcmCapacity;
  for (int32_t i = 0; i + 1 < bytes; i += 2) memcpy(pcm + i, &sample, 2);
  *pcmBytes = bytes;
  return 0;
}

int32_t DeinitDecoder(DecoderState* state) {
  if (!initialised) fail("DeinitDecoder without InitDecoder");
  initialised = false;
  state->handle = nullptr;
  return 0;
}

namespace {

std::string workDir;

void removeWorkDir() {
  (void)unlink(INPUT_NAME);
  (void)rmdir(workDir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Pieces are written to a directory of their own, in memory where there is one.
  workDir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  workDir += "/korvane-cut-fuzz-XXXXXX";
  if (mkdtemp(&workDir[0]) == nullptr || chdir(workDir.c_str()) != 0) fail("no work directory");
  (void)atexit(removeWorkDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = fopen(INPUT_NAME, "wb");
  if (file == nullptr || fwrite(data, 1, size, file) != size || fclose(file) != 0)
    fail("cannot write the input");
  if (runBlockPump(INPUT_NAME) != STATUS_DONE) fail("run failed");
  if (initialised) fail("decoder left initialised");

  std::string joined;
  char name[32];
  int number = 1;
  for (;; ++number) {
    (void)snprintf(name, sizeof name, "%03d_%s", number, INPUT_NAME);
    if (access(name, F_OK) != 0) break;
    const std::string piece = readWhole(name);
    (void)unlink(name);
    // Only the last piece may end in a short block: all before this one are whole blocks.
    if (joined.size() % BLOCK_SIZE != 0) fail("piece not whole blocks");
    joined += piece;
  }
  if (number == 1) fail("no piece");
  if (joined.size() != size || (size > 0 && memcmp(joined.data(), data, size) != 0))
    fail("pieces do not give the input back");
  return 0;
}
