// Whether the merge takes a later decoder's frames, over hand-made records of the window after a
// boundary.
#include "scan/admission.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr ScanShape SHAPE = {100, 0, 8, 4, 3, 4096, 64, false};
constexpr int64_t BOUNDARY = 100;

// Two decoders that gave the same 8 layer III frames in the 4 blocks after the boundary, with the
// same samples, both in phase 5 after the last, both keeping a full reservoir and no free-format
// size.
struct Window {
  Stretch before, after;
  std::vector<WindowFacts> tail, head;

  Window() : tail(SHAPE.windowFrames), head(SHAPE.windowFrames) {
    before.first = 0;
    before.end = BOUNDARY;
    after.first = BOUNDARY;
    after.end = 2 * BOUNDARY;
    EXPECT_TRUE(before.frames.allocate(64));
    EXPECT_TRUE(after.frames.allocate(64));
    before.tail = tail.data();
    after.head = head.data();
    for (int i = 0; i < 8; ++i) {
      Frame frame{};
      frame.block = static_cast<uint32_t>(BOUNDARY + i / 2);
      frame.indexInBlock = static_cast<uint32_t>(i % 2);
      frame.bytes = 4608;
      frame.start = 208 * (i % 2);
      frame.size = 208;
      frame.layer = 3;
      frame.synthesised = 1;
      (void)before.frames.push(frame);
      (void)after.frames.push(frame);
      tail[i] = head[i] = {50 + i, 9000 + i, (5 + 2 * (7 - i)) & 15};
    }
    before.tailCount = after.headCount = 8;
    before.tailKept = after.headKept = {-1, 511, 0xFFFB9004U, 413};
    before.decodedUntil = BOUNDARY + 4;
    after.decodedUntil = 2 * BOUNDARY;
  }
  ~Window() {
    before.frames.release();
    after.frames.release();
  }
};

TEST(Admission, TakesALaterDecoderOnlyInTheSameStateAsItsPredecessor) {
  const struct {
    const char* fault;
    std::function<void(Window&)> change;
    bool taken;
  } cases[] = {
      {"the same frames, samples and phase refused", [](Window&) {}, true},
      {"another phase after the last frame taken",
       [](Window& w) { w.head[7].phase = (w.tail[7].phase + 2) & 15; }, false},
      {"a phase that could not be read taken",
       [](Window& w) { w.head[7].phase = w.tail[7].phase = -1; }, false},
      {"samples 1 apart taken", [](Window& w) { w.head[3].magnitudes += 1; }, false},
      {"a loudness floor 1 apart taken", [](Window& w) { w.head[0].floor -= 1; }, false},
      {"a frame at another place taken", [](Window& w) { w.after.frames.items[4].start += 1; },
       false},
      {"a window whose last frame may have been zero-filled taken",
       [](Window& w) { w.after.frames.items[7].synthesised = 0; }, false},
      {"a later decoder whose last frame is not its own to give taken",
       [](Window& w) { w.after.frames.items[7].untrusted = 1; }, false},
      {"windows that both frames proved at the same block refused",
       [](Window& w) { w.before.tailEnd = w.after.headEnd = BOUNDARY + 3; }, true},
      {"a later decoder whose window its frames proved sooner taken",
       [](Window& w) { w.after.headEnd = BOUNDARY + 3; }, false},
      {"a later decoder whose window its frames proved later taken",
       [](Window& w) { w.before.tailEnd = BOUNDARY + 3; }, false},
      // What the decoder library shows of the rest each decoder keeps must be the same too.
      {"a later decoder that guessed a free-format size taken",
       [](Window& w) { w.after.headKept.freeFormatSize = 36; }, false},
      {"another reservoir count taken", [](Window& w) { w.after.headKept.reservoir = 255; }, false},
      {"another latest header taken", [](Window& w) { w.after.headKept.previousHeader ^= 0x200; },
       false},
      {"another latest frame size taken", [](Window& w) { w.after.headKept.previousSize += 1; },
       false},
      {"what a decoder keeps, unknown in both, taken",
       [](Window& w) { w.after.headKept.previousSize = w.before.tailKept.previousSize = -1; },
       false},
      {"frames recorded without their place (size 0) taken as the same",
       [](Window& w) {
         for (Frame* frame : {&w.before.frames.items[2], &w.after.frames.items[2]})
           frame->start = 0, frame->size = 0;
       },
       false},
  };
  for (const auto& c : cases) {
    Window window;
    c.change(window);
    EXPECT_EQ(c.taken, agree(window.before, window.after, SHAPE)) << c.fault;
  }
}

// A later decoder that gave the earlier one's frames at the same places, but in another phase,
// shows by how many steps the phase foreseen for it was short; anything else shows nothing.
TEST(Admission, TellsByHowMuchALaterDecodersPhaseFellShort) {
  const struct {
    const char* fault;
    std::function<void(Window&)> change;
    int32_t missed;
  } cases[] = {
      {"the same phase counted short", [](Window&) {}, 0},
      {"a phase 2 steps on not told",
       [](Window& w) { w.head[7].phase = (w.tail[7].phase + 2) & 15; }, 14},
      {"samples that differ with the phase taken for another fault",
       [](Window& w) {
         w.head[7].phase = (w.tail[7].phase + 5) & 15;
         w.head[3].magnitudes += 1;
       },
       11},
      {"a frame at another place told", [](Window& w) { w.after.frames.items[4].start += 1; }, -1},
      {"a later decoder whose last frame is not its own to give told",
       [](Window& w) { w.after.frames.items[7].untrusted = 1; }, -1},
      {"a phase that could not be read told", [](Window& w) { w.head[7].phase = -1; }, -1},
  };
  for (const auto& c : cases) {
    Window window;
    c.change(window);
    EXPECT_EQ(c.missed, phaseMissed(window.before, window.after, SHAPE)) << c.fault;
  }
}

}  // namespace

namespace {

// Formats as the decoder library describes them: rate, version (0 MPEG-1, 1 MPEG-2), layer, mono.
constexpr int32_t format(int32_t layer, bool mono, int32_t rate = 44100, int32_t version = 0) {
  return rate | version << 17 | layer << 19 | (mono ? MONO_FORMAT : 0);
}
constexpr int32_t L3_STEREO = format(3, false), L3_MONO = format(3, true, 22050, 1),
                  L2_STEREO = format(2, false, 48000), L1_MONO = format(1, true, 48000);

struct PastFrame {
  int32_t format;
  bool follows, synthesised;
  int32_t reachesBack, mainData;
  bool unsure, untrusted;  // expected
};

// Frames past the window of a decoder taken at its end, in a stream that changes format: which
// of them may differ from the run's own decoder's, in their samples or in anything.
TEST(PastWindow, MarksTheFramesThatStateTheWindowDidNotShowCanChange) {
  const struct {
    const char* fault;
    int32_t shownFormat;  // the window's last frame's format
    std::vector<PastFrame> frames;
  } cases[] = {
      {"frames of the window's format, across a gap, marked",
       L3_STEREO,
       {{L3_STEREO, true, true, 100, 300, false, false},
        {L3_STEREO, false, true, 300, 300, false, false}}},
      {"stereo to mono, which uses only parts shown, marked",
       L3_STEREO,
       {{L3_MONO, true, true, 200, 100, false, false},
        {L3_MONO, true, true, 0, 100, false, false}}},
      {"mono to stereo: the second channel's parts not rewritten before 2 whole frames",
       L3_MONO,
       {{L3_STEREO, true, true, 0, 300, true, false},
        {L3_STEREO, true, false, 0, 300, true, false},  // zero-filled: the count starts again
        {L3_STEREO, true, true, 0, 300, true, false},
        {L3_STEREO, true, true, 0, 300, true, false},
        {L3_STEREO, true, true, 0, 300, false, false}}},
      {"layer III after layer II: its overlap and reservoir count woken, and every frame reaching "
       "back within the main data since the change",
       L2_STEREO,
       {{L3_STEREO, true, true, 0, 300, true, false},
        {L3_STEREO, true, true, 300, 300, true, false},
        {L3_STEREO, true, true, 500, 300, false, false},  // 600 bytes since: the count is shown
        {L3_STEREO, true, true, 511, 300, false, false}}},
      {"an MPEG-1 frame reaching back past the change trusted after MPEG-2 frames that filled "
       "only their own cap of 255",
       L2_STEREO,
       {{L3_MONO, true, true, 0, 150, true, false},
        {L3_MONO, true, true, 150, 150, true, false},  // 300 bytes since the change
        {L3_STEREO, true, true, 400, 300, true, true}}},
      {"a layer III frame reaching back past the change trusted",
       L2_STEREO,
       {{L3_STEREO, true, true, 0, 300, true, false},
        {L3_STEREO, true, true, 301, 300, true, true},
        {L3_STEREO, true, true, 0, 300, true, true},
        {L2_STEREO, true, true, 0, 0, true, true}}},
      // Found by the fuzzer: mono layer I frames counted as rewriting the layer III overlap that
      // a layer III frame had woken, whose frames after them then decoded otherwise.
      {"layer III's overlap woken in a layer I stream not rewritten by layer I frames",
       L1_MONO,
       {{L3_MONO, false, false, 0, 60, true, false},
        {L1_MONO, true, true, 0, 0, true, false},
        {L1_MONO, true, true, 0, 0, true, false},
        {L1_MONO, true, true, 0, 0, true, false},
        {L1_MONO, true, true, 0, 0, true, false},
        {L3_MONO, false, true, 0, 60, true, false},
        {L3_MONO, true, true, 0, 60, true, false},
        {L3_MONO, true, true, 0, 60, false, false}}},
      {"a frame the decoder could not describe trusted",
       L3_STEREO,
       {{0, true, true, 0, 0, true, true}, {L3_STEREO, true, true, 0, 300, true, true}}},
      {"a side information that could not be read trusted",
       L2_STEREO,
       {{L3_STEREO, true, true, -1, 300, true, true}}},
      {"a free-format frame, or a gap after one, trusted",
       L3_STEREO,
       {{L3_STEREO | FREE_FORMAT, true, true, 0, 300, true, true},
        {L3_STEREO, true, true, 0, 300, true, true},
        {L3_STEREO, false, true, 0, 300, true, true}}},
  };
  for (const auto& c : cases) {
    PastWindow past;
    past.shown = partsOf(c.shownFormat);
    int32_t previous = c.shownFormat;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const PastFrame& f = c.frames[i];
      const PastWindowFrame got = followPastWindow(past, f.format, f.format != previous, f.follows,
                                                   f.synthesised, f.reachesBack, f.mainData);
      EXPECT_EQ(f.unsure, got.unsure) << c.fault << ", frame " << i;
      EXPECT_EQ(f.untrusted, got.untrusted) << c.fault << ", frame " << i;
      previous = f.format;
    }
  }
}

}  // namespace

namespace {

struct ProvingFrame {
  int32_t format, size;
  bool restarts, synthesised;
};

// Where the frames after a boundary have shown a decoder's state: the window ends there.
TEST(WindowProof, EndsTheWindowOnceItsFramesRewroteWhatTheFormatKeeps) {
  constexpr int32_t L3_MPEG2_8K = format(3, true, 24000, 1), L1_STEREO = format(1, false);
  const ProvingFrame whole = {L3_STEREO, 417, false, true}, zeros = {L3_STEREO, 417, false, false},
                     afterGap = {L3_STEREO, 417, true, true};
  const struct {
    const char* fault;
    std::vector<ProvingFrame> frames;
    int provenAt;  // the first frame after which the window is proven, -1 for none
  } cases[] = {
      {"128 kbit/s: the reservoir in 2 frames, then 2 rewriting ones",
       {whole, whole, whole, whole},
       3},
      {"a zero-filled frame does not rewrite: the row starts again",
       {whole, whole, whole, zeros, whole, whole},
       5},
      {"a gap empties the reservoir", {whole, whole, whole, afterGap, whole, whole, whole}, 6},
      {"8 kbit/s MPEG-2: 9 bytes of main data a frame, 57 frames to MPEG-1's cap of 511, which a "
       "later MPEG-1 frame may reach back",
       std::vector<ProvingFrame>(59, {L3_MPEG2_8K, 24, false, true}), 58},
      {"layer II keeps no reservoir, but fewer frames than compared prove nothing",
       {{L2_STEREO, 626, false, true},
        {L2_STEREO, 626, false, true},
        {L2_STEREO, 626, false, true}},
       2},
      {"layer I rewrites its history in 3 frames",
       {{L1_STEREO, 384, false, true},
        {L1_STEREO, 384, false, false},
        {L1_STEREO, 384, false, true},
        {L1_STEREO, 384, false, true},
        {L1_STEREO, 384, false, true}},
       4},
      {"frames the decoder could not describe prove nothing",
       std::vector<ProvingFrame>(8, {0, 0, true, true}), -1},
  };
  for (const auto& c : cases) {
    WindowProof proof;
    int provenAt = -1;
    for (size_t i = 0; i < c.frames.size() && provenAt < 0; ++i) {
      const DecodedFrame facts = {c.frames[i].format, c.frames[i].size, 0};
      proveWindow(proof, facts, c.frames[i].restarts, c.frames[i].synthesised);
      if (windowProven(proof, SHAPE)) provenAt = static_cast<int>(i);
    }
    EXPECT_EQ(c.provenAt, provenAt) << c.fault;
  }
}

}  // namespace

namespace {

// A layer III frame of 128 kbit/s at 44.1 kHz stereo, as the genuine-bytes rule sees it: 413 bytes
// after its header, 32 of them side information.
ReservoirReach layer3(int32_t reachesBack, int32_t countAfter, bool follows = true) {
  return {true, follows, 413, 32, reachesBack, countAfter, RESERVOIR_CAP_MPEG1};
}

// Frames in a row of one decoder: which reach past the bytes that the buffer before them holds
// for any decoder that read the same frames.
TEST(GenuineBytes, MarksAFrameThatMayReadWhatAnEarlierFrameLeftInFrontOfABuffer) {
  const struct {
    const char* fault;
    std::vector<ReservoirReach> frames;
    std::vector<bool> past;  // expected, frame by frame
  } cases[] = {
      {"a steady stream of encoder frames marked",
       {layer3(0, 381), layer3(300, 511), layer3(500, 511), layer3(511, 511)},
       {false, false, false, false}},
      {"a reach cut to a count of 0 marked", {layer3(511, 381)}, {false}},
      // 413 bytes of the frame before, and the 168 it copied past its side information: 581.
      {"a reach past the frame before and what it copied taken as genuine",
       {layer3(0, 381), layer3(200, 511), layer3(511, 511), layer3(511, 511)},
       {false, false, false, false}},
      // After frames that filled the count, a frame of 40 bytes holds only its own.
      {"a reach past a small frame's bytes taken as genuine",
       {layer3(0, 381), layer3(0, 511), {true, true, 40, 32, 0, 511, 511}, layer3(100, 511)},
       {false, false, false, true}},
      {"a reach the count cuts to what a small frame holds marked",
       {{true, true, 40, 32, 0, 8, 511}, {true, true, 40, 32, 8, 16, 511}, layer3(60, 413)},
       {false, false, false}},
      {"a reach past a layer II frame's body taken as genuine",
       {layer3(0, 381), layer3(0, 511), {false, true, 200, 0, 0, 511, 511}, layer3(300, 511)},
       {false, false, false, true}},
      // After a gap the count may have been set to 0 (a resync) or kept (a tag, which the count
      // after the frame shows): past a tag, a frame reaches back into the frame before it.
      {"a frame after a tag, which kept the count, marked",
       {layer3(0, 381), layer3(0, 511), layer3(400, 511, false), layer3(511, 511)},
       {false, false, false, false}},
      {"a main_data_begin that cannot be read taken as within the genuine bytes",
       {layer3(0, 381), layer3(0, 511), {true, true, 40, 32, 0, 511, 511}, layer3(-1, 511)},
       {false, false, false, true}},
  };
  for (const auto& c : cases) {
    for (const bool tracked : {false, true}) {
      ReservoirBytes bytes;
      bytes.tracked = tracked;
      for (size_t i = 0; i < c.frames.size(); ++i)
        EXPECT_EQ(c.past[i], reachesPastGenuine(bytes, c.frames[i]))
            << c.fault << ", frame " << i << (tracked ? ", in front of the buffers too" : "");
    }
  }
}

// Once the frames are the run's own decoder's, the bytes a frame copied in front of its buffer
// stay genuine there: a frame two later, in the same buffer, may reach past a small frame into
// them, but not deeper, and not into bytes copied from uncertain ones.
TEST(GenuineBytes, FollowsWhatFramesCopiedInFrontOfEachBuffer) {
  const ReservoirReach small = {true, true, 40, 32, 0, 511, 511};  // copies nothing
  const struct {
    const char* fault;
    std::vector<ReservoirReach> frames;
    std::vector<bool> past;  // expected, frame by frame, in front of the buffers too
  } cases[] = {
      // The second frame copies 300 bytes, 268 of them in front of its buffer, which the small
      // frame two later takes: the next frame reaches 40 + 268 bytes back.
      {"a reach into what a frame two before copied marked",
       {layer3(0, 381), layer3(300, 511), layer3(500, 511), small, layer3(308, 511)},
       {false, false, false, false, false}},
      {"a reach one byte past it taken as genuine",
       {layer3(0, 381), layer3(300, 511), layer3(500, 511), small, layer3(309, 511)},
       {false, false, false, false, true}},
      // The same, but the small frame takes the other buffer, whose 468 bytes in front the third
      // frame wrote.
      {"a reach into the other buffer's bytes in front marked",
       {layer3(0, 381), layer3(300, 511), layer3(500, 511), layer3(0, 511), small,
        layer3(508, 511)},
       {false, false, false, false, false, false}},
      // A frame that reaches past the genuine bytes copies what may differ in front of its buffer:
      // a later frame reaching into it is past them too.
      {"a reach into bytes copied from uncertain ones taken as genuine",
       {layer3(0, 381), layer3(300, 511), small, small, layer3(400, 511), small, small,
        layer3(340, 511)},
       {false, false, false, false, true, false, false, true}},
      // A frame whose side information failed copied nothing (its phase did not move): in front
      // of its main data lie its own side information and what was in front of its buffer.
      {"a reach into a copy that a frame may not have made taken as genuine",
       {layer3(0, 381),
        layer3(300, 511),
        {true, true, 413, 32, 400, 511, 511, false},
        layer3(420, 511)},
       {false, false, false, true}},
      {"a reach into the copy a frame that ran its synthesis made marked",
       {layer3(0, 381), layer3(300, 511), layer3(400, 511), layer3(420, 511)},
       {false, false, false, false}},
      // Of that copy the last 308 bytes came from genuine ones: 276 of them lie in front.
      {"a reach into the certain end of that copy marked",
       {layer3(0, 381), layer3(300, 511), small, small, layer3(400, 511), small, small,
        layer3(316, 511)},
       {false, false, false, false, true, false, false, false}},
  };
  for (const auto& c : cases) {
    ReservoirBytes bytes;
    bytes.tracked = true;
    for (size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_EQ(c.past[i], reachesPastGenuine(bytes, c.frames[i])) << c.fault << ", frame " << i;
  }
}

}  // namespace
