#include "decoder/decoder.h"

#include <stdio.h>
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

// Where a build's handle keeps, in bytes from its start, what the scan compares between two
// handles: the synthesis phase (`bo`), the free-format size (`hdr.freeformat_framesize`), the
// reservoir's count (`bitreservoir`), the latest header (`oldhead`, an unsigned long) and that
// frame's bytes after its header (`hdr.framesize`). Each is the offsetof of the release's own
// frame.h, compiled with the build's configuration (tools/mpg123_offsets.sh), and each is checked
// again by decoding known frames before anything is promised (layoutHolds).
struct HandleLayout {
  size_t phase, freeFormatSize, reservoir, previousHeader, previousSize;
};
#if defined(_WIN32)
// On Windows libmpg123 is linked into this library, built from Debian's 1.31.2 source by
// tools/build_mingw_mpg123.sh; KORVANE_MPG123_VERSION is the version its pkg-config file gives.
// The build is thus known when this file is compiled, and so is where its handle keeps the
// synthesis phase (libmpg123's `bo`), found with tools/find_phase.cpp built by the same compiler
// against the same static library and run under wine. It is checked again when the promise is made.
#if defined(__x86_64__)
static const HandleLayout LINKED_LAYOUT = {9308, 20136, 20316, 28284, 20128};
#elif defined(__i386__)
static const HandleLayout LINKED_LAYOUT = {9272, 19780, 19940, 27900, 19772};
#else
static const HandleLayout LINKED_LAYOUT = {0, 0, 0, 0, 0};  // no build elsewhere
#endif
#else
// The libmpg123 builds that the promise was checked with, by the length and FNV-1a digest (64
// bits) of the library file: Debian 12's 1.31.2. Its release cannot be told at run time (1.30
// and 1.31 share interface version 47 and libtool version 47:0:47, and 1.31 has no
// mpg123_distversion), so the file itself is what is known. To add a build: run
// `make test` (parallel_tests and the Scan. twins compare the scan with the pump) and `make fuzz`
// (parallel_fuzzer) with it without a difference, then add the line that
// `python3 tools/mpg123_digest.py <its library file>` prints, under its architecture.
// A build's handle keeps what the scan compares at places that the build fixes (HandleLayout).
struct CheckedBuild {
  uint64_t length;
  uint64_t digest;
  HandleLayout layout;
};
static const CheckedBuild CHECKED_BUILDS[] = {
#if defined(__x86_64__)
    {372920, 0xAF0A392296455B6EULL, {9308, 20152, 20348, 28320, 20144}},  // 1.31.2-1+deb12u1 amd64
#elif defined(__i386__)
    {412968, 0x90131E8757C5B810ULL, {9272, 19780, 19940, 27900, 19772}},  // 1.31.2-1+deb12u1 i386
#endif
    {0, 0, {0, 0, 0, 0, 0}},                                              // no build elsewhere
};
#endif
// Where a handle of the library in use keeps them: all 0 until a promise was made.
static HandleLayout layout = {0, 0, 0, 0, 0};
// And the synthesis routines checked, on the architecture they were checked on.
static const char* const CHECKED_ROUTINES[] = {
#if defined(_WIN32) && defined(__x86_64__)
    "AVX",  // the Windows suites' scan comparisons ran with these only
#elif defined(_WIN32) && defined(__i386__)
    "SSE",
#elif defined(__x86_64__)
    "AVX",
    "x86-64",
    "generic",
#elif defined(__i386__)
    "SSE",
#endif
    nullptr,
};

#if !defined(_WIN32)
// The checked build the file is, or null. The digest tells builds apart; it is no defence
// against a forged library, which runs its own code in this process anyway.
static const CheckedBuild* checkedBuild(const char* fileName) {
  FILE* file = fileName != nullptr ? fopen(fileName, "rb") : nullptr;
  if (file == nullptr) return nullptr;
  uint64_t digest = 0xCBF29CE484222325ULL, length = 0;
  unsigned char buffer[1 << 14];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
    for (size_t i = 0; i < got; ++i) digest = (digest ^ buffer[i]) * 0x100000001B3ULL;
    length += got;
  }
  const bool read = ferror(file) == 0;
  (void)fclose(file);
  for (const CheckedBuild& build : CHECKED_BUILDS)
    if (read && build.length != 0 && build.length == length && build.digest == digest)
      return &build;
  return nullptr;
}
#endif

static int32_t phaseOf(mpg123_handle* handle, size_t at) {
  if (handle == nullptr || at == 0) return -1;
  int32_t phase = -1;
  memcpy(&phase, reinterpret_cast<const unsigned char*>(handle) + at, sizeof phase);
  return phase >= 0 && phase < 16 ? phase : -1;
}

static int32_t intAt(mpg123_handle* handle, size_t at) {
  int32_t value = 0;
  memcpy(&value, reinterpret_cast<const unsigned char*>(handle) + at, sizeof value);
  return value;
}

// Whether the layout is the handle's: a fresh handle in phase 1, with no free-format size, no
// reservoir, no header; then, after each of two silent MPEG-1 layer III frames of its own (all side
// information 0, so every byte past it is main data), one step back for every 32 samples of each
// channel (36 steps a frame), the frame's header and size, and the reservoir grown by its main
// data up to the cap of 511. Once with frames of 128 kbit/s, once with free-format frames of the
// same layout, whose size the handle guesses from the first two headers and keeps.
static bool layoutHolds(const HandleLayout& at) {
  if (at.phase == 0 || at.freeFormatSize == 0 || at.reservoir == 0 || at.previousHeader == 0 ||
      at.previousSize == 0)
    return false;
  struct Probe {
    unsigned char bitrate;  // the third header byte: 128 kbit/s, or free, at 44.1 kHz
    size_t frame;           // bytes of a frame, its header included
    int32_t freeFormatSize;
  };
  const Probe probes[] = {{0x90, 417, -1}, {0x00, 300, 296}};
  bool holds = true;
  for (const Probe& probe : probes) {
    mpg123_handle* handle = openMpg123Feed();
    if (handle == nullptr) return false;
    unsigned char silence[3 * 417] = {0};
    for (size_t frame = 0; frame < 3; ++frame) {
      unsigned char* header = silence + frame * probe.frame;
      header[0] = 0xFF, header[1] = 0xFB, header[2] = probe.bitrate, header[3] = 0x04;
    }
    const uint32_t header = 0xFFFB0004U | static_cast<uint32_t>(probe.bitrate) << 8;
    const int32_t size = static_cast<int32_t>(probe.frame) - 4, mainData = size - 32;
    unsigned long previous = 0;
    memcpy(&previous, reinterpret_cast<const unsigned char*>(handle) + at.previousHeader,
           sizeof previous);
    holds = holds && phaseOf(handle, at.phase) == 1 && intAt(handle, at.freeFormatSize) == -1 &&
            intAt(handle, at.reservoir) == 0 && previous == 0 &&
            intAt(handle, at.previousSize) == 0 &&
            mpg123_feed(handle, silence, 3 * probe.frame) == MPG123_OK;
    for (int32_t frames = 1; frames <= 2 && holds; ++frames) {
      off_t number = 0;
      unsigned char* audio = nullptr;
      size_t bytes = 0;
      int result = MPG123_NEW_FORMAT;
      for (int calls = 0; calls < 4 && result == MPG123_NEW_FORMAT; ++calls)
        result = mpg123_decode_frame(handle, &number, &audio, &bytes);
      memcpy(&previous, reinterpret_cast<const unsigned char*>(handle) + at.previousHeader,
             sizeof previous);
      const int32_t reservoir = frames * mainData < 511 ? frames * mainData : 511;
      holds = result == MPG123_OK && bytes == size_t{1152} * 4 &&
              phaseOf(handle, at.phase) == ((1 - 36 * frames) & 15) &&
              intAt(handle, at.freeFormatSize) == probe.freeFormatSize &&
              intAt(handle, at.reservoir) == reservoir && previous == header &&
              intAt(handle, at.previousSize) == size;
    }
    mpg123_delete(handle);
  }
  return holds;
}

// The promise rests on how the libmpg123 in use synthesizes and rounds, and was checked, by the
// differential tests (tests/parallel_test.cpp, fuzz/parallel_fuzzer.cpp), for the builds and
// routines named above. Any other gets no promise, and korvane decodes with one thread.
int32_t ParallelDecoding(void) {
#if MPG123_API_VERSION != 47
  return 0;
#elif defined(_WIN32)
  const HandleLayout& at = LINKED_LAYOUT;
  if (at.phase == 0 || strcmp(KORVANE_MPG123_VERSION, "1.31.2") != 0) return 0;
#else
  // The file that holds the synthesis this library will call: a library put in front of
  // libmpg123 that hands calls on to it leaves that file as it is, one that decodes by itself is
  // that file.
  Dl_info where;
  const CheckedBuild* build = nullptr;
  if (dladdr(reinterpret_cast<void*>(&mpg123_current_decoder), &where) == 0 ||
      (build = checkedBuild(where.dli_fname)) == nullptr)
    return 0;
  const HandleLayout& at = build->layout;
#endif
#if MPG123_API_VERSION == 47
  mpg123_handle* handle = openMpg123Feed();
  if (handle == nullptr) return 0;
  const char* routine = mpg123_current_decoder(handle);
  bool checked = false;
  for (const char* name : CHECKED_ROUTINES)
    checked = checked || (routine != nullptr && name != nullptr && strcmp(routine, name) == 0);
  mpg123_delete(handle);
  if (!checked || !layoutHolds(at)) return 0;
  layout = at;
  return 2;
#endif
}

int32_t DecoderPhase(const DecoderState* state) { return phaseOf(handleOf(state), layout.phase); }

int32_t DescribeDecoderKept(const DecoderState* state, DecoderKept* kept) {
  mpg123_handle* handle = handleOf(state);
  if (handle == nullptr || kept == nullptr || layout.phase == 0) return -1;
  unsigned long previous = 0;
  memcpy(&previous, reinterpret_cast<const unsigned char*>(handle) + layout.previousHeader,
         sizeof previous);
  kept->freeFormatSize = intAt(handle, layout.freeFormatSize);
  kept->reservoir = intAt(handle, layout.reservoir);
  kept->previousHeader = static_cast<uint32_t>(previous);
  kept->previousSize = intAt(handle, layout.previousSize);
  return 0;
}

int32_t SetDecoderPhase(DecoderState* state, int32_t phase) {
  mpg123_handle* handle = handleOf(state);
  if (handle == nullptr || layout.phase == 0 || phase < 0 || phase > 15) return -1;
  memcpy(reinterpret_cast<unsigned char*>(handle) + layout.phase, &phase, sizeof phase);
  return 0;
}

int64_t HeldDecoderBytes(const DecoderState* state) {
  mpg123_handle* handle = handleOf(state);
  return handle == nullptr ? -1 : static_cast<int64_t>(heldBytes(handle));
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
