#include "decoder/decoder.h"

#include <string.h>

#include "decoder/mpg123_setup.h"

static mpg123_handle* handleOf(DecoderState* state) {
  return state == nullptr ? nullptr : static_cast<mpg123_handle*>(state->handle);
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
  int result = mpg123_decode_frame(handle, &frameNumber, &audio, &audioBytes);
  // A new format is announced once before the frame that brings it; the frame itself follows
  // on the next call. Output stays signed 16-bit whatever the format, so nothing else changes.
  for (int tries = 0; result == MPG123_NEW_FORMAT && tries < 4; ++tries)
    result = mpg123_decode_frame(handle, &frameNumber, &audio, &audioBytes);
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
