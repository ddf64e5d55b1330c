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

// The libmpg123 releases whose synthesis and handle were reviewed for the promise below, and
// where each keeps, in its handle (struct mpg123_handle_struct, its frame.h), the state that a
// handle carries from frame to frame (doc/scan.md lists it, and notes each release's review):
// byte offsets, as the release's own frame.h lays the handle out in the build named, printed by
// tools/mpg123_offsets.sh. The phase (`bo`) is read and set; ParallelDecoding checks the headers'
// and the reservoir's places too before it promises anything. The names are libmpg123's own,
// `hdr_` for the parts of its `hdr`.
struct HandleOffsets {
  size_t bo;                        // the synthesis phase
  size_t hybrid_block;              // layer III's overlap, [2][2][576] reals
  size_t hybrid_blc;                // which half of each channel's overlap comes next, [2] ints
  size_t real_buffs;                // the synthesis history: pointers into rawbuffs, [2][2]
  size_t rawbuffs;                  // the memory that holds it
  size_t ssave;                     // half-speed mode's saved bytes
  size_t hdr_framesize;             // the frame's size less its 4-byte header
  size_t hdr_freeformat_framesize;  // the free-format size, guessed once in a handle's life
  size_t hdr_ssize;                 // the side information's size, a CRC's included
  size_t fsizeold;                  // the previous frame's hdr_framesize
  size_t bitreservoir;              // bytes of earlier main data that a frame may reach back
  size_t bsspace;                   // the two frame buffers, [2][MAXFRAMESIZE + 516] bytes
  size_t bsbuf;                     // the current one
  size_t bsbufold;                  // the previous one, which the reservoir reaches into
  size_t bsnum;                     // which of the two is current
  size_t oldhead;                   // the previous frame's header
  size_t firsthead;                 // the stream's first header
};
struct ReviewedRelease {
  const char* version;
  // The Debian build of a release that cannot name itself at run time: 1.31 has no
  // mpg123_distversion, and 1.30 and 1.31 share interface version 47 and libtool version 47:0:47,
  // so the file itself is what is known, by its length and FNV-1a digest (64 bits); 0 and 0 for a
  // release that names itself (mpg123_distversion, from 1.32 on).
  uint64_t length, digest;
  HandleOffsets at;
};
// To add a release: review its source against the last one reviewed (doc/scan.md, "Reviewed
// releases"), run `make test` (parallel_tests and the Scan. twins compare the scan with the pump)
// and `make fuzz` (parallel_fuzzer) with it without a difference, and add it under each
// architecture with its offsets, a new layout where they differ from those here; a release that
// cannot name itself also needs its file's length and digest from
// `python3 tools/mpg123_digest.py <its library file>`. Each layout's offsets are in
// HandleOffsets' order: bo, hybrid_block, hybrid_blc, real_buffs, rawbuffs, ssave, hdr_framesize,
// hdr_freeformat_framesize, hdr_ssize, fsizeold, bitreservoir, bsspace, bsbuf, bsbufold, bsnum,
// oldhead, firsthead.
#if defined(__x86_64__) && defined(_WIN32)
// MinGW-w64's build, whose long has 4 bytes.
static constexpr HandleOffsets LAYOUT = {9308,  8,     9224,  9264,  9296,  9628,
                                         20128, 20136, 20140, 20312, 20316, 20320,
                                         28264, 28272, 28280, 28284, 28288};
#elif defined(__x86_64__)
static constexpr HandleOffsets LAYOUT = {9308,  8,     9224,  9264,  9296,  9628,
                                         20144, 20152, 20156, 20344, 20348, 20352,
                                         28296, 28304, 28312, 28320, 28328};
#elif defined(__i386__)
// Debian's i386 build and MinGW-w64's i686 build alike.
static constexpr HandleOffsets LAYOUT = {9272,  8,     9224,  9248,  9264,  9564,
                                         19772, 19780, 19784, 19936, 19940, 19944,
                                         27888, 27892, 27896, 27900, 27904};
#endif
static const ReviewedRelease REVIEWED_RELEASES[] = {
#if defined(_WIN32) && (defined(__x86_64__) || defined(__i386__))
    // Linked in statically (tools/build_mingw_mpg123.sh): KORVANE_MPG123_VERSION is the version
    // its pkg-config file gives.
    {"1.31.2", 0, 0, LAYOUT},
    {"1.32.10", 0, 0, LAYOUT},
#elif defined(__x86_64__)
    {"1.31.2", 372920, 0xAF0A392296455B6EULL, LAYOUT},  // Debian 12's 1.31.2-1+deb12u1
    {"1.32.10", 0, 0, LAYOUT},                          // Debian 13's 1.32.10-1+deb13u1
#elif defined(__i386__)
    {"1.31.2", 412968, 0x90131E8757C5B810ULL, LAYOUT},  // Debian 12's 1.31.2-1+deb12u1
    {"1.32.10", 0, 0, LAYOUT},                          // Debian 13's 1.32.10-1+deb13u1
#endif
    {nullptr, 0, 0, {}},  // no release elsewhere
};
// Where a handle of the library in use keeps its state: null until a promise was made.
static const HandleOffsets* layout = nullptr;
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

#if defined(_WIN32)
// The release linked into this library, when it was reviewed.
static const ReviewedRelease* reviewedRelease() {
  for (const ReviewedRelease& release : REVIEWED_RELEASES)
    if (release.version != nullptr && strcmp(release.version, KORVANE_MPG123_VERSION) == 0)
      return &release;
  return nullptr;
}
#else
// Whether the file is the one the release was known by. The digest tells builds apart; it is no
// defence against a forged library, which runs its own code in this process anyway.
static bool isFileOf(const ReviewedRelease& release, const char* fileName) {
  FILE* file = fopen(fileName, "rb");
  if (file == nullptr) return false;
  uint64_t digest = 0xCBF29CE484222325ULL, length = 0;
  unsigned char buffer[1 << 14];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
    for (size_t i = 0; i < got; ++i) digest = (digest ^ buffer[i]) * 0x100000001B3ULL;
    length += got;
  }
  const bool read = ferror(file) == 0;
  (void)fclose(file);
  return read && release.length == length && release.digest == digest;
}

// The reviewed release that the library file holding the synthesis this library will call is, or
// null. A library put in front of libmpg123 that hands calls on to it leaves that file as it is;
// one that decodes by itself is that file. The release is the one it names with its own
// mpg123_distversion (not one found in a library it loads), or, where it has none, the release
// whose file it is.
static const ReviewedRelease* reviewedRelease() {
  Dl_info where;
  if (dladdr(reinterpret_cast<void*>(&mpg123_current_decoder), &where) == 0 ||
      where.dli_fname == nullptr)
    return nullptr;
  using DistVersion = const char* (*)(unsigned*, unsigned*, unsigned*);
  DistVersion distversion = nullptr;
  if (void* library = dlopen(where.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
    void* symbol = dlsym(library, "mpg123_distversion");
    Dl_info found;
    if (symbol != nullptr && dladdr(symbol, &found) != 0 && found.dli_fbase == where.dli_fbase)
      distversion = reinterpret_cast<DistVersion>(symbol);
    (void)dlclose(library);
  }
  char named[40] = "";
  unsigned major = 0, minor = 0, patch = 0;
  if (distversion != nullptr && distversion(&major, &minor, &patch) != nullptr)
    (void)snprintf(named, sizeof named, "%u.%u.%u", major, minor, patch);
  for (const ReviewedRelease& release : REVIEWED_RELEASES) {
    if (release.version == nullptr) continue;
    if (distversion != nullptr ? release.length == 0 && strcmp(release.version, named) == 0
                               : release.length != 0 && isFileOf(release, where.dli_fname))
      return &release;
  }
  return nullptr;
}
#endif

template <typename T>
static T fieldOf(mpg123_handle* handle, size_t at) {
  T value{};
  memcpy(&value, reinterpret_cast<const unsigned char*>(handle) + at, sizeof value);
  return value;
}

static int32_t phaseOf(mpg123_handle* handle, size_t at) {
  if (handle == nullptr || at == 0) return -1;
  const int32_t phase = fieldOf<int32_t>(handle, at);
  return phase >= 0 && phase < 16 ? phase : -1;
}

// Whether the release keeps its state where its offsets say. In a fresh handle: phase 1, no
// free-format size, no reservoir, no header. After each of two silent MPEG-1 layer III frames of
// its own: one step back for every 32 samples of each channel (36 steps a frame); its header, first
// and previous alike; its size and its side information's (32 bytes); the reservoir grown by its
// main data up to the cap of 511; and the free-format size, where the frames have none.
static bool layoutIsAt(const HandleOffsets& at) {
  // Once with frames of 128 kbit/s, once with free-format frames of the same layout, whose size
  // the handle guesses from the first two headers and keeps: 296 bytes after the header.
  const struct {
    unsigned char bitrate;  // the third header byte, at 44.1 kHz
    size_t frame;           // bytes of a frame, its header included
    int freeFormatSize;
  } probes[] = {{0x90, 417, -1}, {0x00, 300, 296}};
  bool moves = true;
  for (const auto& probe : probes) {
    mpg123_handle* handle = openMpg123Feed();
    if (handle == nullptr) return false;
    // All side information 0, so every byte past it is main data.
    const unsigned long header = 0xFFFB0004UL | static_cast<unsigned long>(probe.bitrate) << 8;
    unsigned char silence[3 * 417] = {0};
    for (size_t frame = 0; frame < 3; ++frame) {
      unsigned char* bytes = silence + frame * probe.frame;
      bytes[0] = 0xFF, bytes[1] = 0xFB, bytes[2] = probe.bitrate, bytes[3] = 0x04;
    }
    const int size = static_cast<int>(probe.frame) - 4;
    moves = moves && phaseOf(handle, at.bo) == 1 &&
            fieldOf<int>(handle, at.hdr_freeformat_framesize) == -1 &&
            fieldOf<unsigned>(handle, at.bitreservoir) == 0 &&
            fieldOf<unsigned long>(handle, at.oldhead) == 0 &&
            mpg123_feed(handle, silence, 3 * probe.frame) == MPG123_OK;
    for (int frames = 1; frames <= 2 && moves; ++frames) {
      off_t number = 0;
      unsigned char* audio = nullptr;
      size_t bytes = 0;
      int result = MPG123_NEW_FORMAT;
      for (int calls = 0; calls < 4 && result == MPG123_NEW_FORMAT; ++calls)
        result = mpg123_decode_frame(handle, &number, &audio, &bytes);
      const unsigned reservoir =
          static_cast<unsigned>(frames * (size - 32) < 511 ? frames * (size - 32) : 511);
      moves = result == MPG123_OK && bytes == size_t{1152} * 4 &&
              phaseOf(handle, at.bo) == ((1 - 36 * frames) & 15) &&
              fieldOf<unsigned long>(handle, at.firsthead) == header &&
              fieldOf<unsigned long>(handle, at.oldhead) == header &&
              fieldOf<int>(handle, at.hdr_framesize) == size &&
              fieldOf<int>(handle, at.hdr_ssize) == 32 &&
              fieldOf<int>(handle, at.hdr_freeformat_framesize) == probe.freeFormatSize &&
              fieldOf<unsigned>(handle, at.bitreservoir) == reservoir;
    }
    mpg123_delete(handle);
  }
  return moves;
}

const char* DecoderLibraryRelease(void) {
  const ReviewedRelease* release = reviewedRelease();
  return release != nullptr ? release->version : nullptr;
}

// The promise rests on how the libmpg123 in use synthesizes and rounds, and was checked, by the
// differential tests (tests/parallel_test.cpp, fuzz/parallel_fuzzer.cpp), for the releases and
// routines named above. Any other gets no promise, and korvane decodes with one thread.
int32_t ParallelDecoding(void) {
  const ReviewedRelease* release = reviewedRelease();
  if (release == nullptr) return 0;
  mpg123_handle* handle = openMpg123Feed();
  if (handle == nullptr) return 0;
  const char* routine = mpg123_current_decoder(handle);
  bool checked = false;
  for (const char* name : CHECKED_ROUTINES)
    checked = checked || (routine != nullptr && name != nullptr && strcmp(routine, name) == 0);
  mpg123_delete(handle);
  if (!checked || !layoutIsAt(release->at)) return 0;
  layout = &release->at;
  return 2;
}

int32_t DecoderPhase(const DecoderState* state) {
  return layout != nullptr ? phaseOf(handleOf(state), layout->bo) : -1;
}

int32_t DescribeDecoderKept(const DecoderState* state, DecoderKept* kept) {
  mpg123_handle* handle = handleOf(state);
  if (handle == nullptr || kept == nullptr || layout == nullptr) return -1;
  kept->freeFormatSize = fieldOf<int>(handle, layout->hdr_freeformat_framesize);
  kept->reservoir = static_cast<int32_t>(fieldOf<unsigned>(handle, layout->bitreservoir));
  kept->previousHeader = static_cast<uint32_t>(fieldOf<unsigned long>(handle, layout->oldhead));
  kept->previousSize = fieldOf<int>(handle, layout->hdr_framesize);
  return 0;
}

int32_t SetDecoderPhase(DecoderState* state, int32_t phase) {
  mpg123_handle* handle = handleOf(state);
  if (handle == nullptr || layout == nullptr || phase < 0 || phase > 15) return -1;
  memcpy(reinterpret_cast<unsigned char*>(handle) + layout->bo, &phase, sizeof phase);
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
