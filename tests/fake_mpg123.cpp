// A libmpg123 of another build, as 1.30 is beside 1.31: the same interface version and entry
// points, and a synthesis routine that is on the checked list, but not the library file that was
// checked. Built with FAKE_DISTVERSION, a later release that names itself, as none reviewed.
// Preloaded in front of the real one, it answers every call that ParallelDecoding makes.
#include <mpg123.h>

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
long handleStorage[64];
const long RATES[] = {44100};
}  // namespace

FAKE_API int mpg123_init() { return MPG123_OK; }
FAKE_API mpg123_handle* mpg123_new(const char*, int* error) {
  if (error != nullptr) *error = MPG123_OK;
  return reinterpret_cast<mpg123_handle*>(handleStorage);
}
FAKE_API void mpg123_delete(mpg123_handle*) {}
FAKE_API int mpg123_param(mpg123_handle*, int, long, double) { return MPG123_OK; }
FAKE_API int mpg123_format_none(mpg123_handle*) { return MPG123_OK; }
FAKE_API void mpg123_rates(const long** list, size_t* count) {
  *list = RATES;
  *count = 1;
}
FAKE_API int mpg123_format(mpg123_handle*, long, int, int) { return MPG123_OK; }
FAKE_API int mpg123_open_feed(mpg123_handle*) { return MPG123_OK; }
FAKE_API const char* mpg123_current_decoder(mpg123_handle*) { return "generic"; }
#if defined(FAKE_DISTVERSION)
FAKE_API const char* mpg123_distversion(unsigned* major, unsigned* minor, unsigned* patch) {
  *major = 1, *minor = 99, *patch = 0;
  return "1.99.0";
}
#endif
