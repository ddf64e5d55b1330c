#pragma once
#include <mpg123.h>

// A libmpg123 handle in feed mode, set up as the cutter decodes: silent, no gapless trimming, no
// resync limit, signed 16-bit output at the stream's own rate and channel count; the library is
// initialised first, once in the process, where its version needs it. NULL on failure.
mpg123_handle* openMpg123Feed();
