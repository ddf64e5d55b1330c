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
// same samples, both in phase 5 after the last.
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
  };
  for (const auto& c : cases) {
    Window window;
    c.change(window);
    EXPECT_EQ(c.taken, agree(window.before, window.after, SHAPE)) << c.fault;
  }
}

}  // namespace
