#include "scan/decoder_calls.h"

#if defined(_WIN32)

#include <windows.h>

namespace {

template <typename Function>
void lookUp(HMODULE module, const char* name, Function& function) {
  const FARPROC address = module != nullptr ? GetProcAddress(module, name) : nullptr;
  // Through the generic function pointer type, which converts to any other without a warning.
  function = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

DecoderCalls lookUpCalls() {
  HMODULE module = nullptr;
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&decodeBuf), &module) == 0)
    module = nullptr;
  DecoderCalls calls = {};
  lookUp(module, "ParallelDecoding", calls.parallelDecoding);
  lookUp(module, "DescribeDecodedFrame", calls.describeDecodedFrame);
  lookUp(module, "HeldDecoderBytes", calls.heldDecoderBytes);
  lookUp(module, "DecoderPhase", calls.decoderPhase);
  lookUp(module, "SetDecoderPhase", calls.setDecoderPhase);
  lookUp(module, "DescribeDecoderKept", calls.describeDecoderKept);
  return calls;
}

}  // namespace

#else

// A library without them leaves these addresses null.
extern "C" int32_t ParallelDecoding(void) __attribute__((weak));
extern "C" int32_t DescribeDecodedFrame(const DecoderState* state, DecodedFrame* frame)
    __attribute__((weak));
extern "C" int64_t HeldDecoderBytes(const DecoderState* state) __attribute__((weak));
extern "C" int32_t DecoderPhase(const DecoderState* state) __attribute__((weak));
extern "C" int32_t SetDecoderPhase(DecoderState* state, int32_t phase) __attribute__((weak));
extern "C" int32_t DescribeDecoderKept(const DecoderState* state, DecoderKept* kept)
    __attribute__((weak));

namespace {

DecoderCalls lookUpCalls() {
  return {ParallelDecoding, DescribeDecodedFrame, HeldDecoderBytes,
          DecoderPhase,     SetDecoderPhase,      DescribeDecoderKept};
}

}  // namespace

#endif

namespace {
// Looked up when the program is loaded, before any thread starts: a function's own static would
// be guarded by the C++ runtime's locks, which korvane does not otherwise link.
const DecoderCalls CALLS = lookUpCalls();
}  // namespace

const DecoderCalls& decoderCalls() { return CALLS; }
