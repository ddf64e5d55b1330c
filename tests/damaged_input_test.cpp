// The built korvane with its own decoder library on damaged and foreign input. None of it is an
// error: whatever does not decode is copied like every other byte, silently.
#include <gtest/gtest.h>
#include <stdint.h>

#include <cmath>
#include <string>
#include <vector>

#include "cut_fixture.h"
#include "run_program.h"

namespace {

constexpr size_t BLOCK = 416;
constexpr size_t MEBIBYTE = 1 << 20;
// Seconds; each of these runs takes well under one, many times that under emulation, where the
// build multiplies the limits (KORVANE_TIME_FACTOR).
const std::string TIME_LIMIT = std::to_string(30 * KORVANE_TIME_FACTOR);

std::string fixture(const std::string& name) {
  return readFile(std::string(TEST_DATA_DIR) + "/" + name);
}

std::string littleEndian(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i));
  return out;
}

// A WAV file: 1 s of a 440 Hz tone, 44.1 kHz stereo 16-bit.
std::string wavTone() {
  std::string samples;
  for (int i = 0; i < 44100; ++i) {
    const auto value = static_cast<uint32_t>(
        static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 440 * i / 44100.0))));
    samples += littleEndian(value, 2) + littleEndian(value, 2);
  }
  const auto size = static_cast<uint32_t>(samples.size());
  return "RIFF" + littleEndian(36 + size, 4) + "WAVEfmt " + littleEndian(16, 4) +
         littleEndian(1, 2) + littleEndian(2, 2) + littleEndian(44100, 4) +
         littleEndian(44100 * 4, 4) + littleEndian(4, 2) + littleEndian(16, 2) + "data" +
         littleEndian(size, 4) + samples;
}

std::string withBytesFlipped(std::string bytes, size_t every) {
  for (size_t i = every / 2; i < bytes.size(); i += every) bytes[i] = static_cast<char>(~bytes[i]);
  return bytes;
}

class DamagedInput : public CutDirectory {};

TEST_F(DamagedInput, IsCopiedWholeWithoutAWord) {
  // stereo44.mp3 cuts once, after the 49th block, when its first gap has lasted 1.5 s.
  const std::string mp3 = fixture("stereo44.mp3");
  const struct {
    const char* what;
    std::string input;
    size_t pieces;      // 0: as many as the decoder finds in it
    size_t firstPiece;  // bytes in the first piece when there are two; 0: not checked
  } cases[] = {
      {"truncated inside a frame in the middle", mp3.substr(0, 30077), 2, 49 * BLOCK},
      {"truncated inside its last frame", mp3.substr(0, mp3.size() - 100), 2, 49 * BLOCK},
      {"a byte flipped every 3000", withBytesFlipped(mp3, 3000), 0, 0},
      // The decoder must find the frames after the junk: the cut comes at the same point of
      // the sound, 1 MiB further on (block 2570 holds the end of the frame that completes it).
      {"a 1 MiB junk prefix", randomBytes(MEBIBYTE, 3) + mp3, 2, 2570 * BLOCK},
      {"an ID3v2 tag whose size runs 256 MiB past the end",
       std::string("ID3\x04\x00\x00\x7F\x7F\x7F\x7F", 10) + mp3, 0, 0},
      {"random bytes", randomBytes(200000, 4), 0, 0},
      {"a WAV file", wavTone(), 0, 0},
      {"an Ogg Vorbis file", fixture("tone.ogg"), 0, 0},
      {"an empty file", "", 1, 0},
      {"a single byte", "\xFF", 1, 0},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    writeFile(path("in.mp3"), c.input);
    const RunResult run =
        runProgram("/usr/bin/timeout", {TIME_LIMIT, KORVANE_PROGRAM, "in.mp3"}, dir);
    size_t count = 0;
    std::string announcements;
    const std::string joined = joinedPieces("in.mp3", &count, &announcements);
    EXPECT_EQ(0, run.status) << c.what << (run.status == 124 ? ": timed out" : "");
    EXPECT_EQ(announcements, run.err) << c.what;
    EXPECT_TRUE(c.input == joined) << c.what << ": pieces differ from the input";
    if (c.pieces != 0) {
      EXPECT_EQ(c.pieces, count) << c.what;
    }
    if (c.firstPiece != 0 && count == 2) {
      EXPECT_EQ(c.firstPiece, readFile(path("001_in.mp3")).size()) << c.what;
    }
  }
}

}  // namespace
