#pragma once
#include <stdint.h>

// Pause settings, fixed when the program is built.
constexpr int32_t SILENCE_LEVEL =
    103;  // a sample is loud at this magnitude or more: -50 dB of 32768
constexpr double MIN_PAUSE_SECONDS = 1.5;  // a pause cuts once it has lasted this long

constexpr int32_t BLOCK_SIZE = 416;  // input bytes per read; every piece is whole blocks
constexpr int32_t PCM_CAPACITY =
    4608;  // room for one decoded frame: 1152 instants x 2 channels x 2 bytes
