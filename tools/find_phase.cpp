// Finds where a libmpg123 build keeps a handle's synthesis phase, to check decoder/decoder.cpp's
// table of reviewed releases (tools/mpg123_offsets.sh reads it from the source): decodes the MP3s
// named, every frame whole, and prints the byte offsets into the handle of the ints that are 1 in a
// fresh handle and move back one step for every 32 samples of each channel of every frame. Build
// and run it against the library in question:
//   g++ -O1 tools/find_phase.cpp -o find_phase -lmpg123
//   ./find_phase tests/data/stereo44.mp3 tests/data/mono8.mp3 tests/data/layer2.mp3
// One offset should be left; ParallelDecoding checks it again with frames of its own. For Windows,
// build it with the MinGW-w64 compiler against the static library of tools/build_mingw_mpg123.sh
// and run it under wine:
//   x86_64-w64-mingw32-g++-posix -O1 -static -D_FILE_OFFSET_BITS=64 tools/find_phase.cpp \
//     -I<prefix>/include -L<prefix>/lib -lmpg123 -lshlwapi -o find_phase.exe
#include <malloc.h>
#include <mpg123.h>
#include <stdio.h>
#include <string.h>

#include <vector>

int main(int argc, char** argv) {
  mpg123_init();
  std::vector<bool> alive;
  for (int file = 1; file < argc; ++file) {
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (handle == nullptr) return 1;
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_open_feed(handle);
    const auto* memory = reinterpret_cast<const unsigned char*>(handle);
#if defined(_WIN32)
    const size_t ints = _msize(handle) / 4;
#else
    const size_t ints = malloc_usable_size(handle) / 4;
#endif
    if (alive.empty()) alive.assign(ints, true);
    std::vector<int> expected(ints, 1);
    auto check = [&] {
      for (size_t i = 0; i < ints && i < alive.size(); ++i) {
        int value = 0;
        memcpy(&value, memory + 4 * i, 4);
        if (value != expected[i]) alive[i] = false;
      }
    };
    check();
    FILE* input = fopen(argv[file], "rb");
    if (input == nullptr) return 1;
    std::vector<unsigned char> bytes(1 << 24);
    const size_t length = fread(bytes.data(), 1, bytes.size(), input);
    fclose(input);
    mpg123_feed(handle, bytes.data(), length);
    for (;;) {
      off_t number = 0;
      unsigned char* audio = nullptr;
      size_t audioBytes = 0;
      const int result = mpg123_decode_frame(handle, &number, &audio, &audioBytes);
      if (result == MPG123_NEW_FORMAT) continue;
      if (result != MPG123_OK) break;
      mpg123_frameinfo2 info;
      mpg123_info2(handle, &info);
      const int steps = static_cast<int>(audioBytes / (info.mode == MPG123_M_MONO ? 2 : 4) / 32);
      for (int& phase : expected) phase = (phase - steps) & 15;
      check();
    }
    mpg123_delete(handle);
  }
  for (size_t i = 0; i < alive.size(); ++i)
    if (alive[i]) printf("%zu\n", 4 * i);
  return 0;
}
