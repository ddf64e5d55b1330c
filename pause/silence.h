#pragma once
#include <stdint.h>

// 1 when the frame is quiet, 0 when it is loud. The frame is byteCount bytes of signed 16-bit
// samples, read as one flat run whatever the channel layout; an odd last byte is ignored.
// A frame is loud exactly when one of its fixed groups of ten samples (0-9, 10-19, ...) has all
// ten at magnitude SILENCE_LEVEL or more. A group is examined only when at least one more
// sample follows it, so frames of 21 bytes or fewer are quiet and are not read at all.
int isSilentFrame(const int16_t* frame, int32_t byteCount);
