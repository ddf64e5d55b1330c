#pragma once
#include <stdint.h>

#if defined(_WIN32)
#if defined(DECODER_BUILD)
#define DECODER_API __declspec(dllexport)
#else
#define DECODER_API __declspec(dllimport)
#endif
#else
#define DECODER_API __attribute__((visibility("default")))
#endif

// Caller-owned storage, one per run, passed by address to every call.
typedef struct DecoderState {
  void* handle;
} DecoderState;

#ifdef __cplusplus
extern "C" {
#endif

// Prepares the state for a new stream. 0 on success; on failure every decodeBuf answers
// DECODE_FAILED.
DECODER_API int32_t InitDecoder(DecoderState* state);

#define DECODE_FAILED (-2)

// Takes inputSize bytes of the compressed stream (1 to 416; or input = NULL and inputSize = 0 to
// ask for another frame from what was given before) and answers:
//   0              one decoded frame is in pcm, *pcmBytes long (never more than pcmCapacity):
//                  signed 16-bit native-endian samples at the stream's own rate, channels
//                  interleaved;
//   DECODE_FAILED  the decoder itself failed (out of memory, a broken library, a state that
//                  InitDecoder did not prepare): the frames from here on are unknown, and the
//                  state is good for nothing but DeinitDecoder. Never the stream's fault;
//   other nonzero  no further frame from the input given so far. Not an error, whatever the
//                  bytes were: give the next bytes.
// The input bytes are left unchanged; whatever later frames need of them is kept inside.
DECODER_API int32_t decodeBuf(DecoderState* state, const unsigned char* input, int32_t inputSize,
                              unsigned char* pcm, int32_t pcmCapacity, int32_t* pcmBytes);

// Releases what InitDecoder took.
DECODER_API int32_t DeinitDecoder(DecoderState* state);

// Optional: a decoder library need not have it, and korvane then decodes with one state at a time.
// The highest version of the following promise that the library makes for the decoding it will
// do in this process; 0 when it makes none.
// Version 2: states from InitDecoder share nothing that changes, and may be used from different
// threads at once; each state's synthesis phase can be read (DecoderPhase) and set
// (SetDecoderPhase). Two states whose phase and all else they keep from frame to frame are the
// same give the same frames from the same bytes, bit for bit.
DECODER_API int32_t ParallelDecoding(void);
// Optional: the libmpg123 release in use, as "1.32.10", when it is one that the promise was
// reviewed for; NULL for any other, which gets no promise and decodes with one state at a time.
// Even a reviewed release gets none when its synthesis routine was not checked, or the state is
// not where the review found it.
DECODER_API const char* DecoderLibraryRelease(void);

// Part of version 2: the state's synthesis phase, 0 to 15: which of the 16 slots of its synthesis
// history the next synthesis step writes. Every step (32 samples of each channel) moves it back by
// one: 12 steps a layer I frame, 36 a layer II or MPEG-1 layer III frame, 18 an MPEG-2 or 2.5
// layer III frame, fewer when a frame stops decoding part of the way through. It decides the
// order in which the synthesis window's products are summed, and so how the samples round: two
// states in different phases can differ in the last bit of a sample. -1 when it cannot say.
DECODER_API int32_t DecoderPhase(const DecoderState* state);
// Part of version 2: puts the state into the given phase (0 to 15); 0 on success. The slots of its
// synthesis history are then taken in another order, so its samples mean nothing until 16 more
// steps have rewritten them.
DECODER_API int32_t SetDecoderPhase(DecoderState* state, int32_t phase);

// Part of version 2: what the frame that decodeBuf handed out last was in the stream.
typedef struct DecodedFrame {
  // A number that changes whenever the stream changes layer, MPEG version, sample rate or between
  // one channel and two, with FREE_FORMAT set for a frame of free bitrate; FORMAT_LAYER gives its
  // layer (1 to 3), and MONO_FORMAT is set for one channel.
  int32_t format;
  int32_t size;    // bytes of the frame in the stream, its header included
  int64_t offset;  // where it began, counted in the bytes given to the state
} DecodedFrame;
// 0, with *frame filled in; nonzero when there is no such frame. A state keeps what a format
// needs of earlier frames while another format plays, and where it looks for frames after bytes
// that are no frame depends on the first frame it found: two states can differ for a few frames
// after a change of format or a gap between frames, however well they agreed before it.
DECODER_API int32_t DescribeDecodedFrame(const DecoderState* state, DecodedFrame* frame);
// Part of version 2: bytes given to the state that no frame handed out yet has taken in; -1 when
// it cannot say. Every frame it hands out before it is given more lies within these bytes and the
// next ones given, and a frame has at least its 4-byte header: so the next call with n bytes
// hands out at most (held + n) / 4 frames, whatever the stream.
DECODER_API int64_t HeldDecoderBytes(const DecoderState* state);
// Part of version 2: what the state keeps from frame to frame, besides its synthesis phase and
// the samples it overlaps and synthesises with, that decides how later frames decode: two states
// that gave the same frame, and hold these and the phase alike after it, decode what follows alike
// as far as these go. 0, with *kept filled in; nonzero when it cannot say.
typedef struct DecoderKept {
  int32_t freeFormatSize;   // the free-format frame size it guessed once and keeps; -1 none
  int32_t reservoir;        // bytes of earlier layer III main data the next frame may reach back
  uint32_t previousHeader;  // the 4 bytes of the latest frame header read
  int32_t previousSize;     // that frame's bytes after its header
} DecoderKept;
DECODER_API int32_t DescribeDecoderKept(const DecoderState* state, DecoderKept* kept);
#define FREE_FORMAT 0x1000000
#define MONO_FORMAT 0x200000
#define FORMAT_LAYER(format) (((format) >> 19) & 3)

#ifdef __cplusplus
}
#endif
