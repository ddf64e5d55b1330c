#pragma once
#include <stdint.h>

// Pause settings, fixed when the program is built: CMake's cache variables of the same names
// (103 and 1.5 unless chosen otherwise), checked by pause/settings.cmake, arrive as these macros.
#if !defined(KORVANE_SILENCE_LEVEL) || !defined(KORVANE_MIN_PAUSE_SECONDS)
#error "the pause settings come from the build: KORVANE_SILENCE_LEVEL, KORVANE_MIN_PAUSE_SECONDS"
#endif
// A sample is loud at this magnitude or more; 103 is -50 dB of 32768.
constexpr int32_t SILENCE_LEVEL = KORVANE_SILENCE_LEVEL;
// A pause cuts once it has lasted this long, in counted seconds.
constexpr double MIN_PAUSE_SECONDS = KORVANE_MIN_PAUSE_SECONDS;

// Input bytes per read; every piece is whole blocks.
constexpr int32_t BLOCK_SIZE = 416;
// Room for one decoded frame: 1152 instants x 2 channels x 2 bytes.
constexpr int32_t PCM_CAPACITY = 4608;
