// Put in front of libmpg123 with LD_PRELOAD, it makes libmpg123 fail in the middle of a run, as
// it would out of memory. Each handle's calls are counted on their own: the run's own decoder
// (the process's first handle) fails from its call KORVANE_FAIL_FIRST on, every later handle (the
// parallel scan's) from its call KORVANE_FAIL_OTHERS on; unset or 0, never. KORVANE_FAIL_CALL
// says which calls: "feed" (mpg123_feed answers MPG123_ERR, as when it cannot store the bytes) or
// "frame" (mpg123_decode_frame answers MPG123_ERR, and mpg123_errcode then the code that
// KORVANE_FAIL_CODE names: MPG123_OUT_OF_MEM, MPG123_ERR_READER or MPG123_OK).
#include <dlfcn.h>
#include <mpg123.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

// The name the library exports: with large-file names, mpg123_decode_frame is a macro for it.
#define EXPORTED_NAME(function) EXPORTED_NAME_OF(function)
#define EXPORTED_NAME_OF(function) #function
#define SHIM_API extern "C" __attribute__((visibility("default")))

namespace {

struct Counted {
  mpg123_handle* handle;
  long calls;
  long failFrom;  // 0: never
};

std::mutex lock;
Counted handles[1024];
int handleCount = 0;

long setting(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? 0 : atol(value);
}

bool failsHere(const char* call) {
  const char* chosen = getenv("KORVANE_FAIL_CALL");
  return chosen != nullptr && strcmp(chosen, call) == 0;
}

// Counts a call on the handle; true when it is to fail.
bool countCall(mpg123_handle* handle) {
  const std::lock_guard<std::mutex> held(lock);
  for (int i = 0; i < handleCount; ++i) {
    Counted& counted = handles[i];
    if (counted.handle == handle)
      return ++counted.calls >= counted.failFrom && counted.failFrom > 0;
  }
  return false;
}

bool isFailing(mpg123_handle* handle) {
  const std::lock_guard<std::mutex> held(lock);
  for (int i = 0; i < handleCount; ++i)
    if (handles[i].handle == handle)
      return handles[i].failFrom > 0 && handles[i].calls >= handles[i].failFrom;
  return false;
}

int failureCode() {
  const char* name = getenv("KORVANE_FAIL_CODE");
  if (name != nullptr && strcmp(name, "MPG123_OUT_OF_MEM") == 0) return MPG123_OUT_OF_MEM;
  if (name != nullptr && strcmp(name, "MPG123_ERR_READER") == 0) return MPG123_ERR_READER;
  return MPG123_OK;
}

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

SHIM_API mpg123_handle* mpg123_new(const char* decoder, int* error) {
  static const auto next = real<mpg123_handle* (*)(const char*, int*)>("mpg123_new");
  mpg123_handle* handle = next(decoder, error);
  if (handle == nullptr) return handle;
  const std::lock_guard<std::mutex> held(lock);
  // An address freed and given out again is a new handle.
  int slot = 0;
  while (slot < handleCount && handles[slot].handle != handle) ++slot;
  if (slot == handleCount && handleCount < 1024) ++handleCount;
  if (slot < 1024)
    handles[slot] = {handle, 0, setting(slot == 0 ? "KORVANE_FAIL_FIRST" : "KORVANE_FAIL_OTHERS")};
  return handle;
}

SHIM_API int mpg123_feed(mpg123_handle* handle, const unsigned char* input, size_t size) {
  static const auto next =
      real<int (*)(mpg123_handle*, const unsigned char*, size_t)>("mpg123_feed");
  if (failsHere("feed") && countCall(handle)) return MPG123_ERR;
  return next(handle, input, size);
}

SHIM_API int mpg123_decode_frame(mpg123_handle* handle, off_t* number, unsigned char** audio,
                                 size_t* bytes) {
  static const auto next = real<int (*)(mpg123_handle*, off_t*, unsigned char**, size_t*)>(
      EXPORTED_NAME(mpg123_decode_frame));
  if (failsHere("frame") && countCall(handle)) {
    if (bytes != nullptr) *bytes = 0;
    return MPG123_ERR;
  }
  return next(handle, number, audio, bytes);
}

SHIM_API int mpg123_errcode(mpg123_handle* handle) {
  static const auto next = real<int (*)(mpg123_handle*)>("mpg123_errcode");
  if (failsHere("frame") && isFailing(handle)) return failureCode();
  return next(handle);
}
