#pragma once
// The promise of states used side by side (ParallelDecoding) is made only with a libmpg123
// release that was reviewed for it; with any other korvane decodes with one thread, and the
// tests that need the promise skip, saying so.
#include <gtest/gtest.h>

#include "decoder/decoder.h"

#define SKIP_UNLESS_RELEASE_REVIEWED()                                                           \
  if (DecoderLibraryRelease() == nullptr)                                                        \
  GTEST_SKIP() << "the libmpg123 in use is no release reviewed for parallel decoding "           \
                  "(REVIEWED_RELEASES in decoder/decoder.cpp): korvane decodes with one thread " \
                  "there, and makes no promise to test"
