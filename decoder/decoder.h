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

#if !defined(_WIN32)
// Optional: a decoder library need not have it, and korvane then decodes with one state at a time.
// The highest version of the following promise that the library makes for the decoding it will
// do in this process; 0 when it makes none.
// Version 1: states from InitDecoder share nothing that changes, and may be used from different
// threads at once. Two states that are fed the same stretch of a stream, once the frames they
// give agree in number and length, give samples that differ by at most 1 (how each state rounds
// depends on where in the stream it began).
DECODER_API int32_t ParallelDecoding(void);

// Part of version 1: what the frame that decodeBuf handed out last was in the stream.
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
// Part of version 1: bytes given to the state that no frame handed out yet has taken in; -1 when
// it cannot say. Every frame it hands out before it is given more lies within these bytes and the
// next ones given, and a frame has at least its 4-byte header: so the next call with n bytes
// hands out at most (held + n) / 4 frames, whatever the stream.
DECODER_API int64_t HeldDecoderBytes(const DecoderState* state);
#define FREE_FORMAT 0x1000000
#define MONO_FORMAT 0x200000
#define FORMAT_LAYER(format) (((format) >> 19) & 3)
#endif

#ifdef __cplusplus
}
#endif
