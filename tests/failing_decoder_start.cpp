// Put in front of libmpg123 with LD_PRELOAD, it makes the n-th libmpg123 handle fail to come
// into being, n from KORVANE_FAIL_HANDLE: a decoder that cannot start in the middle of a run.
#include <dlfcn.h>
#include <stdlib.h>

#include <atomic>

struct mpg123_handle_struct;
using NewFunction = mpg123_handle_struct* (*)(const char*, int*);

extern "C" __attribute__((visibility("default"))) mpg123_handle_struct* mpg123_new(
    const char* decoder, int* error) {
  static const auto realNew = reinterpret_cast<NewFunction>(dlsym(RTLD_NEXT, "mpg123_new"));
  static std::atomic<int> calls{0};
  const char* failing = getenv("KORVANE_FAIL_HANDLE");
  if (failing != nullptr && ++calls == atoi(failing)) {
    if (error != nullptr) *error = 1;  // MPG123_OUT_OF_MEM
    return nullptr;
  }
  return realNew(decoder, error);
}
