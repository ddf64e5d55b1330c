// The phase foreseen from frame headers, against the phase a decoder that began at the first byte
// is really in after each frame.
#include "scan/phase_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder/decoder.h"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream file(std::string(TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

struct Truth {
  int64_t offset;
  int32_t phase;
};

// Every frame a decoder fed the whole input in blocks hands out: where it began, and the phase
// after it.
std::vector<Truth> decoded(const std::string& input) {
  DecoderState state{};
  EXPECT_EQ(0, InitDecoder(&state));
  std::vector<Truth> frames;
  unsigned char pcm[4608];
  for (size_t at = 0; at < input.size(); at += 416) {
    int32_t size = static_cast<int32_t>(std::min<size_t>(416, input.size() - at));
    int32_t bytes = 0;
    const auto* block = reinterpret_cast<const unsigned char*>(&input[at]);
    while (decodeBuf(&state, block, size, pcm, sizeof pcm, &bytes) == 0) {
      DecodedFrame frame{};
      EXPECT_EQ(0, DescribeDecodedFrame(&state, &frame));
      frames.push_back({frame.offset, DecoderPhase(&state)});
      block = nullptr;
      size = 0;
    }
  }
  (void)DeinitDecoder(&state);
  return frames;
}

std::string id3v2Tag(size_t bodyBytes) {
  std::string tag = "ID3";
  tag += std::string("\x04\x00\x00", 3);
  for (int shift = 21; shift >= 0; shift -= 7)
    tag += static_cast<char>((bodyBytes >> shift) & 0x7F);
  return tag + std::string(bodyBytes, 'x');
}

TEST(PhaseWalk, ForeseesThePhaseOfTheDecoderThatBeganAtTheStart) {
  ASSERT_EQ(2, ParallelDecoding());  // the phase can be read
  const std::string stereo44 = fixture("stereo44.mp3");
  const struct {
    const char* input;
    std::string bytes;
  } cases[] = {
      {"MPEG-1 layer III after an Info frame, which is skipped", stereo44},
      {"MPEG-2.5 layer III, 18 steps a frame", fixture("mono8.mp3")},
      {"layer II", fixture("layer2.mp3")},
      {"layer III after layer II", fixture("layer3_after_layer2.mp3")},
      {"an ID3v2 tag at the start and between two streams, whose second Info frame is decoded",
       id3v2Tag(3000) + stereo44 + id3v2Tag(5000) + fixture("mono44.mp3")},
      {"junk between two streams", stereo44 + std::string(2000, '\x55') + stereo44},
      {"a tag that cuts frames, whose neighbours then decode in part",
       stereo44.substr(0, 15000) + id3v2Tag(2000) + stereo44.substr(15000, 20000) + id3v2Tag(700) +
           stereo44.substr(35000)},
  };
  for (const auto& c : cases) {
    const std::vector<Truth> truth = decoded(c.bytes);
    ASSERT_GT(truth.size(), 10U) << c.input;
    char path[] = "/tmp/phase_walk_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), write(fd, c.bytes.data(), c.bytes.size()));
    BlockReader reader;
    ASSERT_TRUE(openReader(reader, fd));
    PhaseWalk walk;
    size_t next = 0;
    int checked = 0;
    const int64_t stride = static_cast<int64_t>(c.bytes.size() / 64) + 1;
    for (int64_t from = 0; from < static_cast<int64_t>(c.bytes.size()); from += stride) {
      while (next < truth.size() && truth[next].offset < from) ++next;
      if (next == truth.size()) break;
      int64_t offset = -1;
      int32_t phase = -1;
      ASSERT_TRUE(walk.anchorAt(reader, from, offset, phase)) << c.input << " at " << from;
      // The first frame from there on, or after junk one of the next few, where the walk has
      // measured the phase.
      size_t at = next;
      while (at < truth.size() && at < next + 8 && truth[at].offset < offset) ++at;
      ASSERT_LT(at, truth.size()) << c.input << " at " << from;
      EXPECT_EQ(truth[at].offset, offset) << c.input << " at " << from;
      EXPECT_EQ(truth[at].phase, phase) << c.input << " at " << from;
      ++checked;
    }
    EXPECT_GT(checked, 10) << c.input;
    free(reader.buffer);
    close(fd);
    unlink(path);
  }
}

}  // namespace
