#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>

#include "decoder/decoder.h"
#include "pause/settings.h"
#include "scan/block_reader.h"
#include "scan/shape.h"

// Frames that end in one block: every frame has at least its 4-byte header, so 105 at most.
constexpr size_t BLOCK_FRAMES = BLOCK_SIZE / 4 + 1;

// One decoded frame, as the merge needs it: 12 bytes.
struct Frame {
  uint32_t block;              // the block whose decoding gave it: the scan takes inputs under
                               // 2^32 blocks
  uint32_t bytes : 13;         // its samples' bytes, at most PCM_CAPACITY
  uint32_t indexInBlock : 13;  // 0 for the block's first frame; under 2^13, as MAX_HELD_BYTES
  uint32_t quiet : 1;
  uint32_t unsure : 1;       // its quiet answer may differ from the sequential decoder's
  uint32_t untrusted : 1;    // the frame itself may differ: only the run's own decoder can tell
  uint32_t synthesised : 1;  // certainly ran its synthesis to the end: see endsSynthesised
  uint32_t layer : 2;        // 1 to 3
  uint32_t freeFormat : 1;   // of a free bitrate: a decoder that gave one keeps its size
  uint32_t afterGap : 1;     // bytes that were no frame came before it, past its window
  int32_t start : 16;        // where it begins in the input, from its block's start: a frame lies
                             // within the bytes its decoder held before the block and the block's
  uint32_t size : 12;        // its bytes in the input: libmpg123 takes none over 3,460
  uint32_t fromLater : 1;    // given by a decoder that did not begin at block 0
  uint32_t differs : 1;      // test builds: its samples are not the run's own decoder's

  int64_t offset() const { return static_cast<int64_t>(block) * BLOCK_SIZE + start; }
};
static_assert(sizeof(Frame) == 12, "a frame record is three 32-bit words");
// Bytes a decoder may hold before a block for its frames to be recorded: libmpg123 holds a frame
// and what it reads ahead of it, a few KiB, or an ID3v2 tag until it has all of it (mostFramesOf
// in stretch.cpp). Past this the stretch stops as if its list were full, but for such a tag.
constexpr int64_t MAX_HELD_BYTES = 16384;
static_assert(PCM_CAPACITY < (1 << 13) && (MAX_HELD_BYTES + BLOCK_SIZE) / 4 + 1 < (1 << 13),
              "the record's fields hold them");
// The farthest before its block that a frame may begin and still be recorded where it lies: more
// than a decoder may hold for its frames to be recorded.
constexpr int32_t MAX_LEAD = 1 << 15;
static_assert(MAX_HELD_BYTES + BLOCK_SIZE < MAX_LEAD, "a recorded frame's start fits its field");

// Frames a list holds at most in that shape: a stretch with more is decoded on by the merge, a
// list at a time.
constexpr size_t frameCapacity(const ScanShape& shape) {
  return shape.frameStorageBytes / sizeof(Frame);
}

// The test builds' check of every frame a later decoder gives against the run's own decoder's
// frame at the same place (null in korvane itself): matches answers whether the samples are those,
// from any thread; taken is told, on the merge's thread, of every frame whose answer the run takes.
struct FrameOracle {
  bool (*matches)(int64_t offset, const int16_t* samples, int32_t bytes);
  void (*taken)(const Frame& frame);
};
void setFrameOracle(const FrameOracle* oracle);
const FrameOracle* frameOracle();

// The bytes a layer III frame may copy from the frame read before it. libmpg123 copies the bytes
// a frame reaches back (its main_data_begin, cut to the reservoir's count) from the end of the
// buffer of the frame read before it, in front of its own main data. That buffer holds, counted
// back from its end, the frame's bytes after its header, and in front of them what that frame
// copied in front of its own main data; further back lies whatever some earlier frame left there,
// which two decoders that began at different places hold differently. Both counts after the
// decoder's latest frame: genuine, the bytes of its buffer a next frame may copy and read the same
// in any decoder that read the same frames; count, the reservoir's count read from the decoder.
// Further back, in the 512 bytes in front of each of the two buffers (a frame takes the one the
// frame before it did not), lie the bytes an earlier frame copied there: once two decoders read the
// same frames (tracked: from the boundary on), the bytes a frame copied from genuine ones are
// genuine in its buffer until a frame copies otherwise into it. leadIn counts them, in front of
// each buffer, next is the buffer the next frame takes.
struct ReservoirBytes {
  int32_t genuine = 0, count = 0;
  int32_t leadIn[2] = {0, 0};
  int32_t next = 0;
  bool tracked = false;
};
// A frame as that rule needs it: bodyBytes after its header, sideInfo bytes of them (a CRC
// included), reachesBack its main_data_begin (-1 unread: as far as the count goes), follows
// whether it began where the frame before it ended, countAfter the decoder's count after it, cap
// the count's cap in its version, copied below.
struct ReservoirReach {
  bool layer3, follows;
  int32_t bodyBytes, sideInfo, reachesBack, countAfter, cap;
  // It certainly copied what it reached: it ran a synthesis step (its decoder's phase moved),
  // which comes only after the copy. A frame whose side information fails copies nothing.
  bool copied = true;
};
// Follows a frame: true when it may have copied bytes past the genuine ones, so that it, and the
// frames that read what it copied, may decode otherwise in another decoder.
bool reachesPastGenuine(ReservoirBytes& bytes, const ReservoirReach& frame);

// What the decoders on either side of a boundary compare of a frame in the window after it.
struct WindowFacts {
  int32_t floor;       // loudnessFloor
  int32_t magnitudes;  // sum of its samples' magnitudes: at most 2,304 x 32,768
  int32_t phase;       // its decoder's synthesis phase after it (DecoderPhase)
};

// An array of frames of fixed capacity, taken before the scan starts: no allocation after it.
struct FrameList {
  Frame* items = nullptr;
  size_t count = 0, capacity = 0;

  bool allocate(size_t wanted) {
    items = static_cast<Frame*>(malloc(wanted * sizeof(Frame)));
    capacity = items == nullptr ? 0 : wanted;
    return items != nullptr;
  }
  // Frames kept in memory that another owns.
  void place(Frame* at, size_t wanted) {
    items = at;
    count = 0;
    capacity = wanted;
  }
  // Whether that many more frames fit.
  bool hasRoomFor(size_t frames) const { return capacity - count >= frames; }
  bool push(const Frame& frame) {
    if (count == capacity) return false;
    items[count++] = frame;
    return true;
  }
  void release() {
    free(items);
    items = nullptr;
    count = capacity = 0;
  }
};

// What a decoder keeps of a format, that a change of format can wake (doc/scan.md): layer III's
// reservoir count, and each channel's layer III overlap and synthesis history.
enum StateParts : uint8_t {
  RESERVOIR_COUNT = 1,
  OVERLAP_1 = 2,
  OVERLAP_2 = 4,
  HISTORY_1 = 8,
  HISTORY_2 = 16,
  ALL_PARTS = 31,
};
// The parts frames of the format use.
uint8_t partsOf(int32_t format);

// A decoder's frames past its window count only if it was taken at the window's end, in the run's
// own decoder's state for every part its format used there (shown). Both decoders then meet what
// follows alike, except where a change of format brings parts into use that were not shown: their
// values may differ (waking) until frames that synthesised to their end rewrite them, and a
// reservoir count not shown is the same in both only while no layer III frame reaches back past
// the change (countFrom, the main data since it, until the cap). A frame that reaches further, or
// a gap between frames once either decoder has kept a free-format size, may part them for good.
struct PastWindow {
  uint8_t shown = 0, waking = 0;
  int32_t wakingRewrites[5] =
      {};  // for each woken part, by its bit: frames in a row that rewrote it
  bool countPending = false;
  int32_t sinceChange = 0;
  bool sawFreeFormat = false;  // its decoder has met a free-format frame, and keeps its size
  bool parted = false;
};

// What a frame past the window tells: whether it may differ from the run's own decoder's in its
// samples only (unsure: either answer is tried) or in anything (untrusted: the run's own decoder
// decides it).
struct PastWindowFrame {
  bool unsure, untrusted;
};
// Follows a frame past the window: changed when its format is not the frame before's, follows
// when it begins where that one ended, reachesBack the main_data_begin of a layer III frame (-1
// when it could not be read), mainData the bytes of main data it adds.
PastWindowFrame followPastWindow(PastWindow& past, int32_t format, bool changed, bool follows,
                                 bool synthesised, int32_t reachesBack, int32_t mainData);

// How far the frames after a boundary show the state of the decoder that gave them, counted from
// the boundary alone as a decoder counts what it has rewritten since it began (countRewrite), and
// started again at every change of format and every gap between frames. The window after a
// boundary ends with the first block after which it holds at least the frames the merge compares
// and, since its latest change or gap, layer III main data up to the reservoir's cap, then frames
// that synthesised to their end in a row (3 of layer I, 2 of the others), the last of them the
// window's last frame (doc/scan.md). Both decoders at a boundary count their own frames: when
// they gave the same frames the same way, their windows end at the same block.
struct WindowProof {
  int32_t frames = 0, reservoir = 0, inARow = 0, layer = 0;
};
// Counts a frame into the proof: restarts when it changed format or did not follow the frame
// before.
void proveWindow(WindowProof& proof, const DecodedFrame& facts, bool restarts, bool synthesised);
bool windowProven(const WindowProof& proof, const ScanShape& shape);

// One stretch of the input and what a decoder made of it.
// WINDOWED: still decoding, past the window after its first block, whose frames (the first
// windowCount) and facts stay as they are.
enum StretchStage { STRETCH_FREE, STRETCH_QUEUED, STRETCH_RUNNING, STRETCH_WINDOWED, STRETCH_DONE };
struct Stretch {
  int64_t index = 0;
  int64_t first = 0, end = 0;  // its own blocks; end is INT64_MAX for the last stretch
  int64_t until = 0;  // decoded up to here: end + the shape's window, INT64_MAX for the last
  // Where the window after first ends: the shape's window past it, or sooner where the frames
  // proved it (headProof). A decoder of its own counts its frames from there on by
  // followPastWindow.
  int64_t headEnd = INT64_MAX;
  // Where the window after end ended, when its frames proved it (tailProof) before until: the
  // decoder stops there. INT64_MAX until then.
  int64_t tailEnd = INT64_MAX;
  WindowProof headProof, tailProof;
  bool provingHead = false;  // its decoder counts its frames after first into headProof
  bool toHeadEnd = false;    // and stops where its window ends
  FrameList frames;          // frames of the blocks from first on, in order
  // Compared facts of the frames of the window after first (head[i]: frames.items[i]) and of the
  // window after end (tail[i]: the i-th frame from end on); windowFrames each at most.
  WindowFacts* head = nullptr;
  WindowFacts* tail = nullptr;
  size_t headCount = 0, tailCount = 0;
  DecoderState decoder = {nullptr};
  // The first block its decoder is given, chosen when it is queued: its offsets count from there.
  int64_t fedFrom = 0;
  bool ownsDecoder = false;  // false for the run's own decoder
  bool exact = false;        // its decoder is the run's own, which began at block 0
  int64_t decodedUntil = 0;  // the next block its decoder would take
  bool ended = false;        // the input ends at decodedUntil
  bool failed = false;       // no frames past decodedUntil: a read or the decoder failed
  bool lostDecoder = false;  // failed because its decoder did (DECODE_FAILED)
  bool full = false;         // stopped at decodedUntil: its frames would not have fitted
  // Its list's room before a block is judged on the bytes its decoder holds alone, as it must be
  // where the run's own decoder decides on its own.
  bool heldBoundOnly = false;
  int32_t format = 0;     // the format of its decoder's latest frame
  int64_t frameEnd = -1;  // where in the bytes fed to its decoder that frame ended
  // Since the format changed or a gap came: bytes of layer III main data taken in (up to the
  // reservoir's cap), then frames that synthesised to their end in a row (up to 3).
  int32_t reservoir = 0, rewrites = 0;
  // A frame of the input and the phase the run's own decoder will be in after it, as foreseen
  // (PhaseWalk; offset -1 when it could not say), and the phase foreseen after its decoder's
  // latest frame, counted on from there (-1 when not known). A decoder of its own is put into that
  // phase once its reservoir is full (phaseSet), before the frames that rewrite its history.
  int64_t anchorOffset = -1;
  int32_t anchorPhase = 0, foreseen = -1;
  bool phaseSet = false;
  // Steps the foresight is known to miss by, added when the phase is set, and those added.
  const std::atomic<int32_t>* phaseShift = nullptr;
  int32_t shiftUsed = 0;
  int32_t headShift = -1;  // shiftUsed at the window's last frame, -1 when the phase was not set
  int32_t phase = -1;      // its decoder's phase after its latest frame, -1 not known
  // Past its window, where its frames count only with its decoder in the run's own decoder's
  // state: followPastWindow.
  PastWindow past;
  ReservoirBytes reservoirBytes;  // after its decoder's latest frame
  // What its decoder kept after the last frame of the window after first and after end.
  DecoderKept headKept = {0, 0, 0, 0}, tailKept = {0, 0, 0, 0};
  StretchStage stage = STRETCH_FREE;
  size_t windowCount = 0;  // frames recorded when it became WINDOWED
  // Set by the merge once it knows it will not take the stretch: its decoder stops before the next
  // block, and the stretch fails.
  std::atomic<bool> dropped{false};
};

// After a change of format or a gap between frames, and from a decoder's first frame on, its frames
// are only the run's own decoder's to give (untrusted) until what the format keeps from frame to
// frame has been rewritten by frames both read (doc/scan.md): layer III's bit reservoir filled
// to MPEG-1's cap, the furthest any frame reaches back, from main data taken in since the change
// (in an MPEG-2 stream too), then frames that synthesised to their end
// in a row, enough for 16 synthesis steps and a layer III granule: 3 of layer I, 2 of the others.
constexpr int32_t RESERVOIR_CAP_MPEG1 = 511, RESERVOIR_CAP_MPEG2 = 255;
constexpr int32_t rewritingFrames(int32_t layer) { return layer == 1 ? 3 : 2; }

// The synthesis steps a frame of the format makes when it decodes whole: 12 layer I, 36 layer II
// and MPEG-1 layer III, 18 MPEG-2 and 2.5 layer III.
int32_t synthesisSteps(int32_t format);

// The sum of the magnitudes of a frame's samples (bytes of 16-bit samples).
int32_t magnitudeSum(const int16_t* samples, int32_t bytes);

// Whether the frame's last 32 instants hold a sample other than 0 in every channel: only then is
// the frame known to have rewritten its decoder's synthesis history and layer III overlap.
bool endsSynthesised(const int16_t* samples, int32_t bytes, int32_t channels);

// Counts into the stretch's reservoir and rewrites what a frame rewrote of its decoder's state
// since the last change of format or gap.
void countRewrite(Stretch& stretch, const DecodedFrame& facts, bool synthesised);

// Feeds blocks [from, stretch.until) to the stretch's decoder and records the frames of blocks from
// stretch.first on, in the scan's shape. Stops early at the end of the input (ended), on a failure
// or when told to stop (failed), or before a block whose frames might not fit (full): the decoder
// holds some bytes, and the frames it can hand out while it takes the block lie within those and
// the block's. Stops where the window after stretch.end proved itself (tailEnd), and with toHeadEnd
// where the window after stretch.first did (headEnd). decodedUntil is the next block it would take.
void decodeInto(Stretch& stretch, BlockReader& reader, int64_t from, const std::atomic<bool>& stop,
                bool watchInterrupts);

// A worker's job: decodes a freshly queued stretch, the first with the run's own decoder (runs,
// left unfed), a later one with a decoder of its own started at fedFrom, before it. A later
// one calls windowed(stretch, context) once it has passed the window after its first block, and
// goes on.
void decodeStretch(Stretch& stretch, BlockReader& reader, const DecoderState& runs,
                   const std::atomic<bool>& stop, void (*windowed)(Stretch&, void*), void* context);

// The later stretch, not taken after the earlier one, is decoded again by the earlier stretch's
// decoder, which goes on from where it stopped, reading with reader: false when an interrupt came
// meanwhile.
bool continueInto(Stretch& before, Stretch& after, BlockReader& reader);
