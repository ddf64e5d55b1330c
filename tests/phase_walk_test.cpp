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
#include "reviewed_release.h"
#include "scan/boundaries.h"

namespace {

std::string fixture(const std::string& name) {
  std::ifstream file(std::string(TEST_DATA_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The frames a fresh decoder fed the input from a block on hands out, put into the phase given
// right after the frame at anchor: where each began in the input, the phase after it, and its
// samples.
struct Heard {
  int64_t offset;
  int32_t phase;
  std::string samples;
};
std::vector<Heard> decodedFrom(const std::string& input, int64_t block, int64_t anchor,
                               int32_t phase) {
  DecoderState state{};
  EXPECT_EQ(0, InitDecoder(&state));
  std::vector<Heard> frames;
  unsigned char pcm[4608];
  for (size_t at = static_cast<size_t>(block) * 416; at < input.size(); at += 416) {
    int32_t size = static_cast<int32_t>(std::min<size_t>(416, input.size() - at));
    int32_t bytes = 0;
    const auto* fed = reinterpret_cast<const unsigned char*>(&input[at]);
    while (decodeBuf(&state, fed, size, pcm, sizeof pcm, &bytes) == 0) {
      DecodedFrame frame{};
      EXPECT_EQ(0, DescribeDecodedFrame(&state, &frame));
      const int64_t offset = block * 416 + frame.offset;
      if (offset == anchor) {
        EXPECT_EQ(0, SetDecoderPhase(&state, phase));
      }
      frames.push_back(
          {offset, DecoderPhase(&state), std::string(reinterpret_cast<char*>(pcm), bytes)});
      fed = nullptr;
      size = 0;
    }
  }
  (void)DeinitDecoder(&state);
  return frames;
}

// Every frame a decoder fed the whole input in blocks hands out.
std::vector<Heard> decoded(const std::string& input) { return decodedFrom(input, 0, -1, 0); }

// The bytes in a file of their own, read through a BlockReader, gone with it.
struct InputFile {
  explicit InputFile(const std::string& bytes) {
    const int fd = mkstemp(path);
    reader.fd = fd;
    open = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
           openReader(reader, fd);
  }
  ~InputFile() {
    free(reader.buffer);
    if (reader.fd >= 0) close(reader.fd);
    unlink(path);
  }
  char path[32] = "/tmp/phase_walk_XXXXXX";
  BlockReader reader;
  bool open = false;
};

std::string id3v2Tag(size_t bodyBytes) {
  std::string tag = "ID3";
  tag += std::string("\x04\x00\x00", 3);
  for (int shift = 21; shift >= 0; shift -= 7)
    tag += static_cast<char>((bodyBytes >> shift) & 0x7F);
  return tag + std::string(bodyBytes, 'x');
}

TEST(PhaseWalk, ForeseesThePhaseOfTheDecoderThatBeganAtTheStart) {
  SKIP_UNLESS_RELEASE_REVIEWED();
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
    const std::vector<Heard> truth = decoded(c.bytes);
    ASSERT_GT(truth.size(), 10U) << c.input;
    InputFile file(c.bytes);
    ASSERT_TRUE(file.open) << c.input;
    BlockReader& reader = file.reader;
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
  }
}

// A decoder may begin later than the fixed warm-up where the frames before its stretch fill the
// reservoir and rewrite its history: begun there and put into the phase foreseen, it gives the
// frames after the boundary bit for bit as the decoder that began at the start. Where a gap or a
// change of format comes too close before the boundary, the walk does not say.
TEST(PhaseWalk, StartsALaterDecoderWhereTheFramesBeforeItsStretchAreEnough) {
  SKIP_UNLESS_RELEASE_REVIEWED();
  ASSERT_EQ(2, ParallelDecoding());
  const std::string stereo44 = fixture("stereo44.mp3"), layer2 = fixture("layer2.mp3");
  const std::string small = fixture("small_frames48.mp3"),
                    mixed = fixture("layer3_after_layer2.mp3");
  // A tag between two frames of stereo44 (64 kbps, frames of 208 and 209 bytes), and the first
  // layer III frame after layer II in the mixed fixture (64 kbps too).
  int64_t between = 0, change = 0;
  for (const Heard& frame : decoded(stereo44))
    between = between == 0 && frame.offset >= 20000 ? frame.offset : between;
  bool layer2Before = false;
  for (const Heard& frame : decoded(mixed)) {
    const bool layer3 = ((mixed[frame.offset + 1] >> 1) & 3) == 1;
    if (change == 0 && layer3 && layer2Before) change = frame.offset;
    layer2Before = !layer3;
  }
  ASSERT_GT(between, 0);
  ASSERT_GT(change, 0);
  const std::string tagged =
      stereo44.substr(0, between) + id3v2Tag(1000) + stereo44.substr(between);
  const int64_t afterTag = between + 1010;
  struct Case {
    std::string input;
    const std::string& bytes;
    int64_t boundary;  // bytes
    bool late;
  };
  constexpr int64_t BLOCK = 416, FRAME64 = 209;  // a 64 kbps frame at 44.1 kHz, padded
  std::vector<Case> cases = {
      {"MPEG-1 layer III", stereo44, 30 * BLOCK, true},
      {"MPEG-1 layer III, later", stereo44, 100 * BLOCK, true},
      {"layer II, no reservoir", layer2, 40 * BLOCK, true},
      {"6 frames after an ID3v2 tag between frames", tagged, afterTag + 6 * FRAME64, false},
      {"30 frames after that tag", tagged, afterTag + 30 * FRAME64, true},
      {"6 frames after layer III follows layer II", mixed, change + 6 * FRAME64, false},
      {"30 frames after it", mixed, change + 30 * FRAME64, true},
  };
  // Main data of 60 bytes a frame, and frames that reach back further than 7 frames' worth: the
  // frames that rewrite and the margin alone would leave them short, wherever the block begins.
  for (const Heard& frame : decoded(small)) {
    const auto* header = reinterpret_cast<const unsigned char*>(&small[frame.offset]);
    const int32_t reach = header[4] << 1 | header[5] >> 7;
    if (reach > 440 && frame.offset < static_cast<int64_t>(small.size()) / 2)
      cases.push_back(
          {"a frame reaching back " + std::to_string(reach), small, frame.offset, true});
  }
  ASSERT_GT(cases.size(), 15U);
  for (const auto& c : cases) {
    InputFile file(c.bytes);
    ASSERT_TRUE(file.open) << c.input;
    BlockReader& reader = file.reader;
    PhaseWalk walk;
    int64_t block = -1, offset = -1;
    int32_t phase = -1;
    const bool late = walk.lateStart(reader, c.boundary, block, offset, phase);
    EXPECT_EQ(c.late, late) << c.input;
    if (late) {
      EXPECT_LT(block, c.boundary / 416) << c.input;
      EXPECT_GT(block, c.boundary / 416 - 32) << c.input;
      const std::vector<Heard> truth = decoded(c.bytes);
      size_t first = 0;
      while (first < truth.size() && truth[first].offset < block * 416) ++first;
      ASSERT_LT(first, truth.size()) << c.input;
      EXPECT_EQ(truth[first].offset, offset) << c.input;
      EXPECT_EQ(truth[first].phase, phase) << c.input;
      // And the walk, already at the boundary, still finds the first frame from there.
      int64_t again = -1;
      int32_t phaseAgain = -1;
      EXPECT_TRUE(walk.anchorAt(reader, block * 416, again, phaseAgain)) << c.input;
      EXPECT_EQ(offset, again) << c.input;
      EXPECT_EQ(phase, phaseAgain) << c.input;
      const std::vector<Heard> later = decodedFrom(c.bytes, block, offset, phase);
      size_t compared = 0;
      for (const Heard& frame : later) {
        if (frame.offset < c.boundary) continue;
        const Heard* same = nullptr;
        for (const Heard& one : truth) same = one.offset == frame.offset ? &one : same;
        ASSERT_NE(nullptr, same) << c.input << " at " << frame.offset;
        EXPECT_TRUE(same->samples == frame.samples) << c.input << " at " << frame.offset;
        ++compared;
      }
      EXPECT_GE(compared, 8U) << c.input;
    }
  }
}

// Silent frames of 417 bytes, MPEG-1 at 44.1 kHz and 128 kbps, layer III or II, one channel or
// two, or of a free bitrate: their side information and bodies all zeros. The i-th frame of a
// stream of them begins in block i, and ends in block i + 1.
std::string silentFrames(int count, int layer, bool mono, bool freeFormat = false) {
  std::string frame(417, '\0');
  frame[0] = '\xFF';
  frame[1] = layer == 3 ? '\xFB' : '\xFD';
  frame[2] = static_cast<char>((freeFormat ? 0 : layer == 3 ? 9 : 8) << 4);
  frame[3] = mono ? '\xC0' : '\0';
  std::string frames;
  for (int i = 0; i < count; ++i) frames += frame;
  return frames;
}

// A boundary that falls where the stream uses fewer parts than it used before (mono after stereo,
// layer II after layer III) moves, within [low, high], before the change with a window's room (16
// blocks here) or just after the stream comes back; where it cannot, or cannot tell, it stays.
TEST(BoundaryPlacer, MovesABoundaryOutOfARunThatUsesFewerParts) {
  // 100 stereo frames (blocks 0 to 99, the last ending in block 100), 50 mono frames, stereo again
  // from the frame in block 150.
  const std::string stereo = silentFrames(100, 3, false), mono = silentFrames(50, 3, true);
  const std::string chapters = stereo + mono + stereo;
  struct Call {
    int64_t nominal, low, high, placed;
    int64_t horizon = 1000;  // the run's return must lie before it
  };
  const struct {
    const char* what;
    std::string input;
    std::vector<Call> calls;  // in the order of the input, to one placer
  } cases[] = {
      {"back before the change, the return out of reach", chapters, {{120, 50, 140, 84}}},
      {"back to low, which leaves a third of the window's room", chapters, {{120, 90, 140, 90}}},
      {"forward past the return, the change out of reach", chapters, {{140, 130, 200, 151}}},
      {"the nearer of the two: back", chapters, {{104, 50, 200, 84}}},
      {"the nearer of the two: forward", chapters, {{140, 50, 200, 151}}},
      {"neither within reach", chapters, {{120, 96, 140, 120}}},
      {"a run whose return lies past the horizon left alone", chapters, {{120, 50, 140, 120, 145}}},
      // The decoder taken at the boundary before decodes on past the return: only one taken
      // where the stream used every part has the second channel's state.
      {"forward after a boundary where every part was in use",
       chapters,
       {{50, 20, 60, 50}, {140, 130, 200, 151}}},
      {"not forward after a boundary in the same run",
       chapters,
       {{110, 105, 120, 110}, {140, 130, 200, 140}}},
      {"layer II between layer III",
       stereo + silentFrames(50, 2, false) + stereo,
       {{120, 50, 140, 84}}},
      // 4,170 bytes: the frames after it begin 10 blocks later.
      {"over an ID3v2 tag before the change",
       stereo.substr(0, stereo.size() / 2) + id3v2Tag(4160) + stereo.substr(stereo.size() / 2) +
           mono + stereo,
       {{130, 50, 150, 94}}},
      // Their sizes are not in their headers: the walk searches past them, as through junk, to the
      // mono frames.
      {"free-format frames before the change passed over",
       stereo + silentFrames(10, 3, false, true) + silentFrames(40, 3, true) + stereo,
       {{120, 50, 140, 84}, {140, 50, 200, 151}}},
      {"mono throughout", silentFrames(250, 3, true), {{120, 50, 140, 120}, {140, 50, 200, 140}}},
  };
  for (const auto& c : cases) {
    InputFile file(c.input);
    ASSERT_TRUE(file.open) << c.what;
    BoundaryPlacer placer;
    for (const Call& call : c.calls)
      EXPECT_EQ(call.placed,
                placer.place(file.reader, call.nominal, call.low, call.high, call.horizon, 16))
          << c.what << ", at " << call.nominal;
  }
}

}  // namespace
