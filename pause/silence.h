#pragma once
#include <stdint.h>

// 1 when the frame is quiet, 0 when it is loud. The frame is byteCount bytes of signed 16-bit
// samples, read as one flat run whatever the channel layout; an odd last byte is ignored.
// A frame is loud exactly when one of its fixed groups of ten samples (0-9, 10-19, ...) has all
// ten at magnitude SILENCE_LEVEL or more. A group is examined only when at least one more
// sample follows it, so frames of 21 bytes or fewer are quiet and are not read at all.
int isSilentFrame(const int16_t* frame, int32_t byteCount);

// The frame's loudness floor: over the groups isSilentFrame examines, the largest of each group's
// smallest magnitude; 0 when no group is examined. The frame is loud exactly when its floor is
// SILENCE_LEVEL or more, and samples that each moved by at most 1 move the floor by at most 1:
// a frame whose floor is SILENCE_LEVEL - 1 or SILENCE_LEVEL could answer the other way. Exact up
// to SILENCE_LEVEL + 1; once a group reaches past that, the answer is that group's floor.
int32_t loudnessFloor(const int16_t* frame, int32_t byteCount);

// Where a frame stands against SILENCE_LEVEL, telling apart the frames whose answer samples off
// by at most 1 could turn: those whose loudness floor is SILENCE_LEVEL - 1 (barely quiet) or
// SILENCE_LEVEL (barely loud).
enum FrameLoudness { PLAINLY_QUIET, BARELY_QUIET, BARELY_LOUD, PLAINLY_LOUD };
FrameLoudness frameLoudness(const int16_t* frame, int32_t byteCount);
