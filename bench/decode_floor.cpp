// The least work any cutter of this design does: read the file in 416-byte blocks through the
// same stdio buffering as korvane, feed each block to libmpg123 set up exactly as the decoder
// library sets it up, and drain every frame. Prints the frame count and the decoded bytes.
#include <mpg123.h>
#include <stdio.h>

#include "decoder/mpg123_setup.h"
#include "driver/pump.h"
#include "pause/settings.h"

namespace {
unsigned char block[BLOCK_SIZE];
char inputBuffer[FILE_BUFFER_SIZE];
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    (void)fprintf(stderr, "usage: decode_floor file.mp3\n");
    return 2;
  }
  FILE* input = fopen(argv[1], "rb");
  mpg123_handle* handle = openMpg123Feed();
  if (input == nullptr || handle == nullptr) {
    (void)fprintf(stderr, "decode_floor: cannot open %s or the decoder\n", argv[1]);
    return 3;
  }
  (void)setvbuf(input, inputBuffer, _IOFBF, sizeof inputBuffer);

  long long frames = 0;
  long long pcmBytes = 0;
  size_t length = BLOCK_SIZE;
  while (length == BLOCK_SIZE) {
    length = fread(block, 1, BLOCK_SIZE, input);
    if (length == 0 || mpg123_feed(handle, block, length) != MPG123_OK) break;
    for (;;) {
      off_t frameNumber = 0;
      unsigned char* audio = nullptr;
      size_t audioBytes = 0;
      const int result = mpg123_decode_frame(handle, &frameNumber, &audio, &audioBytes);
      if (result == MPG123_OK) {
        ++frames;
        pcmBytes += static_cast<long long>(audioBytes);
      } else if (result != MPG123_NEW_FORMAT) {
        break;  // needs the next block, or this stretch does not decode
      }
    }
  }
  const bool readFailed = ferror(input) != 0;
  (void)fclose(input);
  mpg123_delete(handle);
  if (readFailed) {
    (void)fprintf(stderr, "decode_floor: cannot read %s\n", argv[1]);
    return 3;
  }
  (void)printf("%lld frames, %lld bytes\n", frames, pcmBytes);
  return 0;
}
