#include "decoder/mpg123_setup.h"

#include <stddef.h>

#include <atomic>
#include <thread>

// libmpg123 before 1.27 computes its tables in mpg123_init, which must have returned before the
// first mpg123_new and must not run twice at once; from 1.27 on it does nothing. One caller runs
// it, once in the process, and any other waits for its answer: a wait no longer than that call.
// (mpg123_exit is never needed: it has never had anything to release.)
static int initMpg123Once() {
  enum { NOT_STARTED, RUNNING, DONE };
  static std::atomic<int> stage{NOT_STARTED};
  static std::atomic<int> answer{MPG123_OK};
  int expected = NOT_STARTED;
  if (stage.compare_exchange_strong(expected, RUNNING)) {
    answer.store(mpg123_init());
    stage.store(DONE);
  }
  while (stage.load() != DONE) std::this_thread::yield();
  return answer.load();
}

mpg123_handle* openMpg123Feed() {
  if (initMpg123Once() != MPG123_OK) return nullptr;
  int error = MPG123_OK;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  if (handle == nullptr) return nullptr;

  // Nothing on the console but the program's own texts, and every frame's whole length
  // (no encoder-delay trimming), so that counted time follows the frames.
  bool ok = mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0) == MPG123_OK &&
            mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0.0) == MPG123_OK &&
            mpg123_param(handle, MPG123_VERBOSE, 0, 0.0) == MPG123_OK &&
            // Junk of any length before or between frames is searched through, never given up on.
            mpg123_param(handle, MPG123_RESYNC_LIMIT, -1, 0.0) == MPG123_OK &&
            // An ID3v2 tag is skipped, not kept for parsing: kept, a tag whose size field says
            // 256 MiB took an allocation of that size for every block fed while it lasted.
            mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_SKIP_ID3V2, 0.0) == MPG123_OK;

  // Signed 16 bits at every rate the library knows, mono and stereo as the stream has it:
  // with the native format always acceptable, nothing is resampled or mixed.
  ok = ok && mpg123_format_none(handle) == MPG123_OK;
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; ok && i < rateCount; ++i)
    ok = mpg123_format(handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16) ==
         MPG123_OK;

  if (!ok || mpg123_open_feed(handle) != MPG123_OK) {
    mpg123_delete(handle);
    return nullptr;
  }
  return handle;
}
