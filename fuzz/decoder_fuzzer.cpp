// libFuzzer target over the decoder library: the input is fed as the cutter feeds it, but in
// blocks of every size from 1 to 416 bytes, with extra empty drain calls between them, into an
// output buffer of a chosen capacity followed by a guard region that must never be touched.
//
// The last four bytes steer and are not fed: three seed the block sizes, one picks the capacity.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <vector>

#include "decoder/decoder.h"

namespace {

constexpr int32_t CAPACITIES[] = {4608, 4607, 4606, 2304, 1152, 1001, 576, 22, 2, 1, 0};
constexpr size_t GUARD = 64;
constexpr unsigned char GUARD_BYTE = 0xA5;

[[noreturn]] void fail(const char* what) {
  (void)what;  // shown in the debugger and the sanitizer's stack trace
  abort();
}

// One call, checked: nothing past the capacity written, the input left alone, whole 16-bit
// samples only. Answers the call's result.
int32_t checkedCall(DecoderState* state, const unsigned char* input, int32_t inputSize,
                    std::vector<unsigned char>& pcm, int32_t capacity) {
  memset(pcm.data() + capacity, GUARD_BYTE, pcm.size() - static_cast<size_t>(capacity));
  const std::vector<unsigned char> before(input, input + inputSize);
  int32_t pcmBytes = -1;
  const int32_t result = decodeBuf(state, input, inputSize, pcm.data(), capacity, &pcmBytes);
  for (size_t i = static_cast<size_t>(capacity); i < pcm.size(); ++i)
    if (pcm[i] != GUARD_BYTE) fail("wrote past the capacity");
  if (inputSize > 0 && memcmp(before.data(), input, static_cast<size_t>(inputSize)) != 0)
    fail("changed the input");
  if (result == 0 && (pcmBytes < 0 || pcmBytes > capacity || pcmBytes % 2 != 0))
    fail("frame length out of bounds or not whole samples");
  // Whatever the bytes, they are no failure of the decoder: only the library failing is.
  if (result == DECODE_FAILED) fail("bytes taken for a decoder failure");
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  size -= 4;
  std::minstd_rand generator(1u + data[size] + (data[size + 1] << 8) + (data[size + 2] << 16));
  const int32_t capacity = CAPACITIES[data[size + 3] % (sizeof CAPACITIES / sizeof *CAPACITIES)];
  std::vector<unsigned char> pcm(static_cast<size_t>(capacity) + GUARD);

  DecoderState state{};
  if (InitDecoder(&state) != 0) fail("InitDecoder failed");
  size_t fed = 0, frames = 0;
  while (fed < size) {
    const size_t blockSize = std::min<size_t>(1 + generator() % 416, size - fed);
    // A block of its own, as the cutter's: the decoder may not keep a pointer into it.
    const std::vector<unsigned char> block(data + fed, data + fed + blockSize);
    fed += blockSize;
    int32_t result =
        checkedCall(&state, block.data(), static_cast<int32_t>(blockSize), pcm, capacity);
    for (; result == 0; result = checkedCall(&state, nullptr, 0, pcm, capacity))
      // Every frame brings a header of four bytes at least: more frames than that is a loop.
      if (++frames * 4 > fed) fail("frames out of nothing");
    // Once it has answered "no further frame", asking again must not bring one.
    for (unsigned extra = generator() % 3; extra > 0; --extra)
      if (checkedCall(&state, nullptr, 0, pcm, capacity) == 0) fail("frame after no frame");
  }
  if (DeinitDecoder(&state) != 0) fail("DeinitDecoder failed");
  return 0;
}
