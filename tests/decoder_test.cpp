// The real decoder library, fed the fixtures as the cutter feeds them.
#include "decoder/decoder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "reviewed_release.h"

namespace {

std::string readWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

std::string fixture(const std::string& name) {
  return readWhole(std::string(TEST_DATA_DIR) + "/" + name);
}

// Frame lengths in bytes and how many frames had each, for the whole input fed in pieces of
// 1 to maxPiece bytes (always maxPiece when random is false), draining after every piece.
std::map<int32_t, int> frameLengths(const std::string& input, int32_t maxPiece, bool random) {
  DecoderState state{};
  EXPECT_EQ(0, InitDecoder(&state));
  std::mt19937 generator(11);
  std::map<int32_t, int> lengths;
  unsigned char pcm[4608];
  size_t offset = 0;
  while (offset < input.size()) {
    int32_t size = random ? 1 + static_cast<int32_t>(generator() % maxPiece) : maxPiece;
    size = std::min<int32_t>(size, static_cast<int32_t>(input.size() - offset));
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data() + offset);
    int32_t pcmBytes = -1;
    for (int32_t result = decodeBuf(&state, bytes, size, pcm, sizeof pcm, &pcmBytes); result == 0;
         result = decodeBuf(&state, nullptr, 0, pcm, sizeof pcm, &pcmBytes))
      ++lengths[pcmBytes];
    offset += static_cast<size_t>(size);
  }
  EXPECT_EQ(0, DeinitDecoder(&state));
  return lengths;
}

using Lengths = std::map<int32_t, int>;

// One frame per MPEG frame, its whole length: 16-bit samples at the stream's own rate and
// channel count, nothing resampled, mixed or trimmed. Untrimmed, the frame count is the
// fixture's instants plus LAME's 1105 instants of delay, in frames of 1152 instants (MPEG-1) or
// 576 (MPEG-2 and 2.5), rounded up: 6 s at 44.1 kHz give 231, 8.6 s give 331 at 44.1 kHz and 332
// at 22.05 kHz, 1 s at 8 kHz gives 16.
TEST(Decoder, DeliversEachMpegFrameWholeInTheStreamsOwnFormat) {
  EXPECT_EQ((Lengths{{4608, 231}}), frameLengths(fixture("stereo44.mp3"), 416, false));
  EXPECT_EQ((Lengths{{2304, 331}}), frameLengths(fixture("mono44.mp3"), 416, false));
  EXPECT_EQ((Lengths{{2304, 332}}), frameLengths(fixture("stereo22.mp3"), 416, false));
  EXPECT_EQ((Lengths{{1152, 16}}), frameLengths(fixture("mono8.mp3"), 416, false));
  // Layer II: 4 s at 48 kHz (plus the encoder's own delay) fill 167 frames, every one decoded.
  EXPECT_EQ((Lengths{{4608, 167}}), frameLengths(fixture("layer2.mp3"), 416, false));
}

TEST(Decoder, DoesNotDependOnHowTheInputIsSplit) {
  for (const char* name : {"stereo44.mp3", "stereo22.mp3", "mono8.mp3"}) {
    const std::string input = fixture(name);
    EXPECT_EQ(frameLengths(input, 416, false), frameLengths(input, 416, true)) << name;
    EXPECT_EQ(frameLengths(input, 416, false), frameLengths(input, 7, true)) << name;
  }
}

TEST(Decoder, NeverStoresMoreThanTheCapacity) {
  const std::string input = fixture("stereo44.mp3");
  DecoderState state{};
  ASSERT_EQ(0, InitDecoder(&state));
  unsigned char pcm[4608];
  int frames = 0;
  for (size_t offset = 0; offset < input.size(); offset += 416) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(input.data() + offset);
    const int32_t size = static_cast<int32_t>(std::min<size_t>(416, input.size() - offset));
    int32_t pcmBytes = -1;
    memset(pcm, 0xA5, sizeof pcm);
    for (int32_t result = decodeBuf(&state, bytes, size, pcm, 1000, &pcmBytes); result == 0;
         result = decodeBuf(&state, nullptr, 0, pcm, 1000, &pcmBytes)) {
      ++frames;
      EXPECT_LE(pcmBytes, 1000);
      EXPECT_EQ(0, pcmBytes % 2);
    }
    for (size_t i = 1000; i < sizeof pcm; ++i)
      ASSERT_EQ(0xA5, pcm[i]) << "byte " << i << " written";
  }
  EXPECT_GT(frames, 200);
  EXPECT_EQ(0, DeinitDecoder(&state));
}

TEST(Decoder, AnswersNoFrameForInputThatIsNotMpeg) {
  std::string noise(100000, '\0');
  std::mt19937 generator(5);
  for (char& byte : noise) byte = static_cast<char>(generator());
  EXPECT_EQ(Lengths{}, frameLengths(std::string(50000, '\0'), 416, false));
  // Random bytes may hold a chance frame header now and then; a frame must still be well formed.
  for (const auto& [length, count] : frameLengths(noise, 416, false))
    EXPECT_TRUE(length >= 0 && length <= 4608 && length % 2 == 0) << length << " x" << count;
}

// "No frame" must mean that none can come before more input: a frame held back would be counted
// with the next block, or lost after the last. libmpg123 can answer "need more" after stepping
// through a bad header and then have a whole frame on the next call; the input is one the fuzzer
// found, fed as it fed it (its last four bytes steer the fuzzer and are not fed).
TEST(Decoder, AnswersNoFrameOnlyWhenNoneCanComeWithoutMoreInput) {
  const std::string found =
      readWhole(std::string(FUZZ_REGRESSIONS_DIR) + "/decoder_fuzzer/frame-after-need-more");
  ASSERT_EQ(146u, found.size());
  const size_t pieces[] = {21, 121};
  DecoderState state{};
  ASSERT_EQ(0, InitDecoder(&state));
  unsigned char pcm[4608];
  int32_t pcmBytes = 0;
  size_t offset = 0;
  for (size_t size : pieces) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(found.data() + offset);
    int32_t result = decodeBuf(&state, bytes, static_cast<int32_t>(size), pcm, 4608, &pcmBytes);
    while (result == 0) result = decodeBuf(&state, nullptr, 0, pcm, 4608, &pcmBytes);
    EXPECT_NE(0, decodeBuf(&state, nullptr, 0, pcm, 4608, &pcmBytes)) << "after byte " << offset;
    offset += size;
  }
  EXPECT_EQ(0, DeinitDecoder(&state));
}

// The promise of states used side by side (ParallelDecoding), made on Linux for the checked
// libmpg123 builds and on Windows for the one linked into decoder.dll: the phase is read where that
// build keeps it. Over whole streams of each layer and mode, it moves back one step for every 32
// samples of each channel, as the scan's foresight counts; what is set is read back; and every
// frame is described where it lies, each beginning where the one before it ended.
TEST(ParallelDecoding, IsPromisedWithThePhaseReadAndSetWhereTheBuildKeepsIt) {
  SKIP_UNLESS_RELEASE_REVIEWED();
  ASSERT_EQ(2, ParallelDecoding());
  const struct {
    const char* name;
    int32_t layer, channels, stepsPerFrame;
  } cases[] = {
      {"stereo44.mp3", 3, 2, 36}, {"mono44.mp3", 3, 1, 36}, {"stereo22.mp3", 3, 2, 18},
      {"mono8.mp3", 3, 1, 18},    {"layer2.mp3", 2, 2, 36},
  };
  for (const auto& c : cases) {
    const std::string input = fixture(c.name);
    DecoderState state{};
    ASSERT_EQ(0, InitDecoder(&state));
    EXPECT_EQ(1, DecoderPhase(&state)) << c.name << ": a fresh state";
    int32_t expected = 1;
    int64_t frameEnd = -1;
    int frames = 0;
    unsigned char pcm[4608];
    for (size_t offset = 0; offset < input.size(); offset += 416) {
      const int32_t size = static_cast<int32_t>(std::min<size_t>(416, input.size() - offset));
      const auto* bytes = reinterpret_cast<const unsigned char*>(input.data() + offset);
      int32_t pcmBytes = 0;
      for (int32_t result = decodeBuf(&state, bytes, size, pcm, sizeof pcm, &pcmBytes); result == 0;
           result = decodeBuf(&state, nullptr, 0, pcm, sizeof pcm, &pcmBytes)) {
        ++frames;
        const int32_t steps = pcmBytes / (2 * c.channels) / 32;
        EXPECT_EQ(c.stepsPerFrame, steps) << c.name << ": frame " << frames;
        expected = (expected - steps) & 15;
        EXPECT_EQ(expected, DecoderPhase(&state)) << c.name << ": after frame " << frames;
        DecodedFrame frame{};
        ASSERT_EQ(0, DescribeDecodedFrame(&state, &frame)) << c.name;
        EXPECT_EQ(c.layer, FORMAT_LAYER(frame.format)) << c.name;
        EXPECT_EQ(c.channels == 1, (frame.format & MONO_FORMAT) != 0) << c.name;
        if (frameEnd >= 0) {
          EXPECT_EQ(frameEnd, frame.offset) << c.name << ": frame " << frames;
        }
        frameEnd = frame.offset + frame.size;
        const int64_t held = HeldDecoderBytes(&state);
        EXPECT_TRUE(held >= 0 && held <= static_cast<int64_t>(offset) + size - frameEnd)
            << c.name << ": " << held << " bytes held after frame " << frames;
      }
    }
    EXPECT_GT(frames, 10) << c.name;
    for (int32_t phase : {0, 7, 15}) {
      EXPECT_EQ(0, SetDecoderPhase(&state, phase)) << c.name;
      EXPECT_EQ(phase, DecoderPhase(&state)) << c.name;
    }
    EXPECT_NE(0, SetDecoderPhase(&state, 16)) << c.name;
    EXPECT_EQ(15, DecoderPhase(&state)) << c.name << ": a phase out of range was set";
    EXPECT_EQ(0, DeinitDecoder(&state));
  }
}

}  // namespace
