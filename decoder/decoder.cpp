#include "decoder/decoder.h"

#include <string.h>
#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include "decoder/mpg123_setup.h"

// Calls to libmpg123 for one answer at most, should it ever answer otherwise than the rule in
// decodeBuf expects; the rule itself stops far sooner.
static const int MAX_CALLS = 4096;

static mpg123_handle* handleOf(const DecoderState* state) {
  return state == nullptr ? nullptr : static_cast<mpg123_handle*>(state->handle);
}

// Bytes given to the handle that it has not yet taken in; -1 when it cannot say.
static long heldBytes(mpg123_handle* handle) {
  long bytes = -1;
  double unused = 0.0;
  return mpg123_getstate(handle, MPG123_BUFFERFILL, &bytes, &unused) == MPG123_OK ? bytes : -1;
}

// Whether an answer of mpg123_decode_frame other than a frame is the library failing, rather than
// the bytes fed to it holding no further frame. In feed mode, bytes that are no MP3 make it say
// "need more" (junk is searched through however long it lasts), or at worst MPG123_DONE or
// MPG123_ERR with one of the codes below: the reader's error when a header, tag or frame body
// cannot be read or stepped back over (parse.c: read_frame sets it for any failed read), the
// resync codes (wetwork, skip_junk), and an output format it cannot give (format.c). Fed damaged
// MP3s, fuzzed inputs and random bytes in 416-byte blocks, libmpg123 1.31.2 answered none of them;
// they are kept as "no frame" because libmpg123's source can answer them for bytes alone.
// Anything else is a failure: out of memory (frame buffers, decoder tables), no buffers, a bad
// handle or decoder set-up, no space, or MPG123_ERR with no reason given.
static bool isLibraryFailure(mpg123_handle* handle, int result) {
  if (result == MPG123_NEED_MORE || result == MPG123_NEW_FORMAT || result == MPG123_DONE)
    return false;
  if (result != MPG123_ERR) return true;
  switch (mpg123_errcode(handle)) {
    case MPG123_ERR_READER:
    case MPG123_RESYNC_FAIL:
    case MPG123_OUT_OF_SYNC:
    case MPG123_BAD_OUTFORMAT:
      return false;
    default:
      return true;
  }
}

int32_t InitDecoder(DecoderState* state) {
  if (state == nullptr) return -1;
  state->handle = openMpg123Feed();
  return state->handle != nullptr ? 0 : -1;
}

int32_t decodeBuf(DecoderState* state, const unsigned char* input, int32_t inputSize,
                  unsigned char* pcm, int32_t pcmCapacity, int32_t* pcmBytes) {
  mpg123_handle* handle = handleOf(state);
  if (handle == nullptr || pcm == nullptr || pcmBytes == nullptr || pcmCapacity < 0)
    return DECODE_FAILED;
  // Given bytes, mpg123_feed fails only when it cannot store them.
  if (input != nullptr && inputSize > 0 &&
      mpg123_feed(handle, input, static_cast<size_t>(inputSize)) != MPG123_OK)
    return DECODE_FAILED;

  off_t frameNumber = 0;
  unsigned char* audio = nullptr;
  size_t audioBytes = 0;
  int result = MPG123_NEED_MORE;
  // libmpg123 answers in steps. A new format is announced before the frame that brings it (output
  // stays signed 16-bit whatever the format, so nothing else changes); the next call hands out
  // that frame. "Need more" or an error can come after it has taken in part of the bytes it holds
  // (stepped over a bad header, skipped junk), and then the next call can find a whole frame in the
  // rest. After a call that took in nothing it stands where it stood, and after one that leaves it
  // holding more it stands a little earlier: when its look-ahead for a second header runs out of
  // bytes, it steps back 4 bytes before where that call began. Either way the next call searches
  // bytes already judged, to the same end. So it is asked again after a new format, or after an
  // answer with fewer bytes held than before it: "no frame" from here must mean that no frame can
  // come without further input.
  // Bound: every call but the last took in at least one held byte, or announced a new format,
  // which comes once for a frame just taken in and is followed by that frame. One answer makes at
  // most 2 x (B + 1) calls, B the bytes held when it is asked, and never more than MAX_CALLS; on
  // bytes that hold no frame, one or two calls for each block fed.
  long held = heldBytes(handle);
  for (int calls = 1; calls <= MAX_CALLS; ++calls) {
    result = mpg123_decode_frame(handle, &frameNumber, &audio, &audioBytes);
    if (result == MPG123_OK) break;
    if (isLibraryFailure(handle, result)) return DECODE_FAILED;
    const long heldNow = heldBytes(handle);
    if (result != MPG123_NEW_FORMAT && !(heldNow >= 0 && heldNow < held)) break;
    held = heldNow;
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

#if !defined(_WIN32)
// The promise rests on how the libmpg123 in use synthesizes and rounds, and was checked for the
// releases with this interface version (1.31) and the synthesis routines named here, by the
// differential tests (tests/parallel_test.cpp, fuzz/parallel_fuzzer.cpp). Any other release or
// routine gets no promise until those tests have passed with it and it is added here.
int32_t ParallelDecoding(void) {
#if MPG123_API_VERSION != 47
  return 0;
#else
  // Built against 1.31, but another library can be loaded in its place: from 1.32 on, libmpg123
  // says its own release through mpg123_distversion, which 1.31 does not have.
  if (dlsym(RTLD_DEFAULT, "mpg123_distversion") != nullptr) return 0;
  mpg123_handle* handle = openMpg123Feed();
  if (handle == nullptr) return 0;
  static const char* const CHECKED[] = {"AVX", "x86-64", "generic", "SSE"};
  const char* routine = mpg123_current_decoder(handle);
  int32_t version = 0;
  for (const char* checked : CHECKED)
    if (routine != nullptr && strcmp(routine, checked) == 0) version = 1;
  mpg123_delete(handle);
  return version;
#endif
}

int32_t DescribeDecodedFrame(const DecoderState* state, DecodedFrame* frame) {
  mpg123_handle* handle = handleOf(state);
  mpg123_frameinfo2 info;
  if (handle == nullptr || frame == nullptr || mpg123_info2(handle, &info) != MPG123_OK ||
      info.rate <= 0)
    return -1;
  // Rates up to 48 kHz in the low 17 bits, then version, layer and one or two channels.
  frame->format = static_cast<int32_t>(info.rate) | (info.version & 3) << 17 |
                  (info.layer & 3) << 19 | (info.mode == MPG123_M_MONO ? 1 : 0) << 21;
  if (info.bitrate == 0) frame->format |= FREE_FORMAT;  // free bitrate: its frame size was guessed
  frame->size = info.framesize;
  frame->offset = static_cast<int64_t>(mpg123_framepos(handle));
  return 0;
}
#endif
