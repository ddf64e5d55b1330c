#pragma once
#include <stdint.h>

#include "decoder/decoder.h"

// The decoder library's optional calls (decoder/decoder.h), as the library in use has them: a
// library swapped in by name may lack some, whose addresses are then null, and korvane cuts with
// one thread. The scan calls them through this table only.
struct DecoderCalls {
  int32_t (*parallelDecoding)(void);
  int32_t (*describeDecodedFrame)(const DecoderState* state, DecodedFrame* frame);
  int64_t (*heldDecoderBytes)(const DecoderState* state);
  int32_t (*decoderPhase)(const DecoderState* state);
  int32_t (*setDecoderPhase)(DecoderState* state, int32_t phase);
  int32_t (*describeDecoderKept)(const DecoderState* state, DecoderKept* kept);

  bool complete() const {
    return parallelDecoding != nullptr && describeDecodedFrame != nullptr &&
           heldDecoderBytes != nullptr && decoderPhase != nullptr && setDecoderPhase != nullptr &&
           describeDecoderKept != nullptr;
  }
};

// Looked up once, when the program is loaded: on Linux as weak symbols, on Windows in the module
// that holds decodeBuf (decoder.dll), so that a decoder.dll without them still loads.
const DecoderCalls& decoderCalls();
