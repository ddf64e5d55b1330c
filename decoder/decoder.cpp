#include "decoder/decoder.h"

#include <string.h>

#include "decoder/mpg123_setup.h"

// Calls to libmpg123 for one answer at most: enough for every step it takes through the bytes
// it holds, a bound should it ever stop moving on.
static const int MAX_CALLS = 4096;

static mpg123_handle* handleOf(DecoderState* state) {
  return state == nullptr ? nullptr : static_cast<mpg123_handle*>(state->handle);
}

// Bytes given to the handle that it has not yet taken in; -1 when it cannot say.
static long heldBytes(mpg123_handle* handle) {
  long bytes = -1;
  double unused = 0.0;
  return mpg123_getstate(handle, MPG123_BUFFERFILL, &bytes, &unused) == MPG123_OK ? bytes : -1;
}

int32_t InitDecoder(DecoderState* state) {
  if (state == nullptr) return -1;
  state->handle = openMpg123Feed();
  return state->handle != nullptr ? 0 : -1;
}

int32_t decodeBuf(DecoderState* state, const unsigned char* input, int32_t inputSize,
                  unsigned char* pcm, int32_t pcmCapacity, int32_t* pcmBytes) {
  mpg123_handle* handle = handleOf(state);
  if (handle == nullptr || pcm == nullptr || pcmBytes == nullptr || pcmCapacity < 0) return -1;
  if (input != nullptr && inputSize > 0 &&
      mpg123_feed(handle, input, static_cast<size_t>(inputSize)) != MPG123_OK)
    return -1;

  off_t frameNumber = 0;
  unsigned char* audio = nullptr;
  size_t audioBytes = 0;
  int result = MPG123_NEED_MORE;
  // libmpg123 answers in steps: a new format is announced before the frame that brings it (output
  // stays signed 16-bit whatever the format, so nothing else changes), and "need more" or an
  // error can come after it has moved on through the bytes it holds, with a whole frame found on
  // the next call. So it is asked again until it delivers a frame or takes in nothing more:
  // "no frame" from here must mean that no frame can come without further input.
  for (int calls = 0; calls < MAX_CALLS; ++calls) {
    const long heldBefore = heldBytes(handle);
    result = mpg123_decode_frame(handle, &frameNumber, &audio, &audioBytes);
    if (result == MPG123_OK ||
        (result != MPG123_NEW_FORMAT && (heldBefore < 0 || heldBytes(handle) == heldBefore)))
      break;
  }
  if (result != MPG123_OK) return 1;  // needs more input, or this stretch does not decode

  const size_t capacity = static_cast<size_t>(pcmCapacity);
  if (audioBytes > capacity) audioBytes = capacity;
  audioBytes &= ~static_cast<size_t>(1);  // whole 16-bit samples only
  if (audio == nullptr) audioBytes = 0;
  if (audioBytes > 0) memcpy(pcm, audio, audioBytes);
  *pcmBytes = static_cast<int32_t>(audioBytes);
  return 0;
}

int32_t DeinitDecoder(DecoderState* state) {
  mpg123_handle* handle = handleOf(state);
  if (handle == nullptr) return -1;
  mpg123_delete(handle);
  state->handle = nullptr;
  return 0;
}
