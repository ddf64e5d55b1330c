// The silence test's cost per decoded frame: a quiet frame is read to its end, a loud one stops
// at its first loud group. Compare with the decoding of a frame (decode_floor's time per frame).
#include <benchmark/benchmark.h>
#include <stdint.h>

#include <vector>

#include "pause/settings.h"
#include "pause/silence.h"

namespace {

constexpr int32_t FRAME_SAMPLES = PCM_CAPACITY / 2;  // 1152 instants x 2 channels

// A frame of noise whose samples all stay below magnitude `peak`, then a tone of `toneAmplitude`
// over the part from sample `toneStart` on: noise + tone gives a loud group once the tone is
// far enough above the level.
std::vector<int16_t> makeFrame(int32_t peak, int32_t toneStart, int32_t toneAmplitude) {
  std::vector<int16_t> frame(FRAME_SAMPLES);
  uint32_t state = 12345;
  for (int32_t i = 0; i < FRAME_SAMPLES; ++i) {
    state = state * 1664525u + 1013904223u;  // a fixed LCG: the same frame on every run
    int32_t sample = static_cast<int32_t>(state >> 16) % (2 * peak - 1) - (peak - 1);
    // A 441 Hz square-ish tone at 44.1 kHz stereo: 100 instants, 200 samples per period.
    if (i >= toneStart) sample += ((i / 100) % 2 == 0 ? toneAmplitude : -toneAmplitude);
    frame[static_cast<size_t>(i)] = static_cast<int16_t>(sample);
  }
  return frame;
}

void runSilenceTest(benchmark::State& state, const std::vector<int16_t>& frame, int expected) {
  for (auto _ : state) {
    const int silent = isSilentFrame(frame.data(), PCM_CAPACITY);
    benchmark::DoNotOptimize(silent);
    if (silent != expected) state.SkipWithError("the frame was judged wrongly");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * PCM_CAPACITY);
}

// A pause: a noise floor that never reaches the level, so every group is examined.
void quietFrame(benchmark::State& state) { runSilenceTest(state, makeFrame(60, 0, 0), 1); }

// Speech: a loud tone over the noise from the first sample on, so the first group is loud.
void loudFrame(benchmark::State& state) { runSilenceTest(state, makeFrame(60, 0, 3000), 0); }

// A pause's last frame: quiet until a loud tone enters in the last examined group.
void loudAtTheEndFrame(benchmark::State& state) {
  runSilenceTest(state, makeFrame(60, FRAME_SAMPLES - 14, 3000), 0);
}

}  // namespace

BENCHMARK(quietFrame);
BENCHMARK(loudFrame);
BENCHMARK(loudAtTheEndFrame);
BENCHMARK_MAIN();
