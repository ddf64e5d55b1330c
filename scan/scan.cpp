#include "scan/scan.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <new>

#include "driver/console.h"
#include "driver/interrupt.h"
#include "driver/pieces.h"
#include "pause/settings.h"
#include "pause/tracker.h"
#include "scan/admission.h"
#include "scan/block_reader.h"
#include "scan/boundaries.h"
#include "scan/decoder_calls.h"
#include "scan/phase_walk.h"
#include "scan/shape.h"
#include "scan/stretch.h"
#include "scan/undecided.h"
#include "scan/workers.h"

namespace {

// Blocks at most (1.7 TB): a frame record keeps its block in 32 bits, with room for the window.
constexpr int64_t MAX_BLOCKS = (int64_t{1} << 32) - (int64_t{1} << 20);
// Decoders at most, asked for or not: each holds its 16 KiB of reads besides what its stretch's
// slot holds (doc/performance.md sums every allocation: 16 keep the whole run under 16 MiB).
constexpr int MAX_THREADS = 16;
// Stretches handed out and not yet merged, at most: each holds up to 256 KiB of frame records, 41
// KiB of window facts and a libmpg123 handle of about 96 KiB, whatever the input.
constexpr int MAX_SLOTS = 26;
// Boundaries in a row at which the decoders found nothing alike (not MP3, say) before the run's
// own decoder, if it is the one that would decode on, goes on as the pump. Any other boundary not
// taken costs only its stretch, which the decoder before it decodes on.
constexpr int HAND_OVER_AFTER_FAILURES = 2;
// Cuts decided and not yet made: when they fill up, the blocks before the deciding frame's are
// written first, which leaves at most the cuts of that one block.
constexpr size_t CUT_CAPACITY = 4 * BLOCK_FRAMES;

class ParallelScan {
 public:
  ParallelScan(const char* inputName, int fd, DecoderState* first, int threads, int64_t blocks)
      : inputName_(inputName), fd_(fd), first_(first), threads_(threads), blocks_(blocks) {}

  // False when the scan could not start (no memory, no thread): nothing was read or written.
  bool start();
  RunStatus run();
  bool handedOver() const { return handedOver_; }
  int64_t resumeBlock() const { return resumeBlock_; }
  void finish();

 private:
  // Handing out stretches.
  bool takeMemory();
  void queue(int64_t index);
  void resetDecoding(Stretch& stretch);
  void requeue(Stretch& stretch);
  int64_t boundaryAfter(int64_t index, int64_t first);
  void releaseStretch(Stretch& stretch);
  void refill(int64_t merging);

  // The merge.
  bool droppedAtWindow(const Stretch& before, Stretch& stretch, bool& agreesLater);
  bool nothingAlikeNext(const Stretch& stretch);
  void learnPhase(int32_t missed, const Stretch& stretch);
  bool continueInto(Stretch& before, Stretch& after);
  RunStatus decodeOn(Stretch& stretch);
  RunStatus take(const Stretch& stretch);
  RunStatus decodeOnExactly(Stretch& stretch);
  RunStatus takeFrame(const Frame& frame);
  RunStatus settle(bool closedByLoud);
  RunStatus settleExactly();
  RunStatus decideExactly(int64_t firstBlock, int64_t until);
  RunStatus handOverStuck(Stretch& stretch);
  RunStatus decideFrame(const Frame& frame, bool quiet);
  RunStatus handOver(int64_t block);
  RunStatus handOverWith(Stretch& stretch);
  RunStatus handOverLost(Stretch& stretch);
  bool handOverAfter(Stretch& before, RunStatus& status);
  void decodeExactly(int64_t first, int64_t until, bool& ended, bool& failed);
  RunStatus write(int64_t before);
  RunStatus writeBlock(int32_t copied);
  RunStatus endOfInput(int64_t blocks, bool failed);

  const char* inputName_;
  int fd_;
  DecoderState* first_;
  int threads_;
  int64_t blocks_;  // blocks of the input when the run began
  const ScanShape shape_ = scanShape();
  const size_t frameCapacity_ = frameCapacity(shape_);
  // Undecided frames held at most before the exact decoder decides them.
  const size_t maxPending_ = shape_.doubt ? 7 : frameCapacity_;
  StretchLayout layout_ = {1, 1, 1, 0, 0};
  Stretch* stretches_ = nullptr;
  int slots_ = 0;
  unsigned char* slotMemory_ = nullptr;  // every slot's frame records and window facts
  Workers workers_;
  int64_t queuedUntil_ = 0;  // the next stretch to hand out
  PhaseWalk walk_;           // foresees the phase each stretch's decoder is put into
  // Steps the walk's foresight misses by, as a boundary not taken for its phase alone showed: a
  // frame before it stopped part of the way. Later decoders add them when they take the phase.
  std::atomic<int32_t> phaseShift_{0};
  BoundaryPlacer placer_;  // moves boundaries to where the stream uses every part it has used
  int64_t nextFirst_ = 0;  // where the next stretch to hand out begins
  bool placing_ = false;   // the layout's stretches are long enough to move boundaries
  BlockReader walkReader_;
  bool probation_ = false;  // the latest boundary found the decoders disagreeing
  // A frame decided was of a free bitrate: the run's own decoder keeps its size, and may find
  // frames after a gap where another decoder finds none, or none where it finds one.
  bool sawFreeFormat_ = false;
  // The run's own decoder failed on the main thread, where the pump's would have: the input fails
  // where it stopped, with the decoding failure's text instead of the read failure's.
  bool lostDecoder_ = false;

  // The merge's decoding (the exact decoder, and a stretch taken over from its predecessor).
  BlockReader reader_;
  bool exactParked_ = false;  // the run's own decoder waits at exactNext_ to decide frames
  int64_t exactNext_ = 0;
  int64_t exactEnd_ = 0;  // where the last frame it gave ends in the input

  // Deciding: the tracker, and frames held back while their answers are unsure.
  PauseTracker tracker_ = STARTING_PAUSE_TRACKER;
  int64_t decidedBlock_ = -1;  // the block that gave the last frame shown to the tracker
  int64_t decidedEnd_ = 0;     // where in the input the last frame shown to the tracker ended
  FrameList pending_;
  PauseTracker pendingStart_ = STARTING_PAUSE_TRACKER;
  FrameList trialCuts_;  // cut positions of the first trial, in Frame.block
  FrameList exactFrames_;

  // Writing: cuts decided and not yet made, and the next block to write.
  int64_t* cuts_ = nullptr;
  size_t cutCount_ = 0, cutNext_ = 0;
  BlockReader writer_;
  int64_t written_ = 0;
  bool finished_ = false;  // the pump cuts on (handedOver_), or the input ended
  bool handedOver_ = false;
  int failedInARow_ = 0;     // boundaries in a row at which the decoders found nothing alike
  int64_t resumeBlock_ = 0;  // where the pump goes on
  bool gone_ = false;        // the input ended before a block that was read before: the run is over
  // The stretch being taken, whose frames the run's own decoder may take over from a block on:
  // its end, and whether it has (the frames the stretch holds from there on are not taken).
  int64_t takingEnd_ = -1;
  bool takenOver_ = false;
};

void ParallelScan::queue(int64_t index) {
  if (index >= layout_.count) return;
  Stretch& stretch = stretches_[index % slots_];
  stretch.index = index;
  stretch.first = index == 0 ? 0 : nextFirst_;
  stretch.end = index + 1 == layout_.count ? INT64_MAX : boundaryAfter(index, stretch.first);
  nextFirst_ = stretch.end;
  stretch.until = stretch.end == INT64_MAX ? INT64_MAX : stretch.end + shape_.windowBlocks;
  stretch.anchorOffset = -1;
  resetDecoding(stretch);
  // A later decoder begins the shape's warm-up before its stretch, or later where the frames just
  // before it show that fewer blocks fill its reservoir and rewrite its history.
  int64_t offset = 0, late = 0;
  int32_t phase = 0;
  stretch.fedFrom =
      index > 0 && stretch.first > shape_.warmUpBlocks ? stretch.first - shape_.warmUpBlocks : 0;
  if (index > 0 && walk_.anchorAt(walkReader_, stretch.fedFrom * BLOCK_SIZE, offset, phase)) {
    stretch.anchorOffset = offset;
    stretch.anchorPhase = phase;
    // Not inside a tag or junk the walk stepped over, whose bytes it would take for frames.
    if (offset / BLOCK_SIZE > stretch.fedFrom && offset / BLOCK_SIZE <= stretch.first)
      stretch.fedFrom = offset / BLOCK_SIZE;
  }
  if (index > 0 && walk_.lateStart(walkReader_, stretch.first * BLOCK_SIZE, late, offset, phase) &&
      late > stretch.fedFrom && late < stretch.first) {
    stretch.fedFrom = late;
    stretch.anchorOffset = offset;
    stretch.anchorPhase = phase;
  }
  workers_.queue(stretch);
}

// Everything a stretch's decoding leaves, for a decoder to begin it afresh.
void ParallelScan::resetDecoding(Stretch& stretch) {
  stretch.headEnd = stretch.first + shape_.windowBlocks;
  stretch.tailEnd = INT64_MAX;
  stretch.headProof = stretch.tailProof = WindowProof();
  stretch.provingHead = stretch.toHeadEnd = false;
  stretch.frames.count = stretch.headCount = stretch.tailCount = 0;
  stretch.decoder.handle = nullptr;
  stretch.ownsDecoder = stretch.exact = stretch.ended = stretch.failed = stretch.full = false;
  stretch.lostDecoder = false;
  stretch.decodedUntil = stretch.first;
  stretch.format = stretch.reservoir = stretch.rewrites = 0;
  stretch.frameEnd = -1;
  stretch.foreseen = -1;
  stretch.phaseSet = false;
  stretch.phaseShift = &phaseShift_;
  stretch.shiftUsed = 0;
  stretch.headShift = -1;
  stretch.phase = -1;
  stretch.past = PastWindow();
  stretch.reservoirBytes = ReservoirBytes();
  stretch.headKept = stretch.tailKept = DecoderKept{0, 0, 0, -1};
  stretch.windowCount = 0;
  stretch.dropped.store(false);
}

// Where the stretch after the one of that index, which begins at first, begins: where the layout
// puts it, or where the placer moves it, at most a whole stretch's length either way. Every stretch
// keeps the shortest length the layout gives one: a boundary moved past the next ones pushes them
// on, and each leaves room for the stretches after it.
int64_t ParallelScan::boundaryAfter(int64_t index, int64_t first) {
  const int64_t laid = stretchFirstBlock(layout_, index + 1);
  if (!placing_) return laid;
  const int64_t shortest = 2 * (shape_.warmUpBlocks + shape_.windowBlocks);
  const int64_t reach = layout_.blocks;  // a whole stretch's length
  const int64_t least = first + shortest;
  const int64_t last = blocks_ - (layout_.count - index - 1) * shortest;
  const int64_t low = least > laid - reach ? least : laid - reach;
  const int64_t high = laid + reach < last ? laid + reach : last;
  if (low > high) {
    const int64_t pushed = laid > least ? laid : least;
    return pushed < last ? pushed : last > first ? last : first + 1;
  }
  const int64_t nominal = laid < low ? low : laid > high ? high : laid;
  return placer_.place(walkReader_, nominal, low, high, shape_.windowBlocks);
}

// Gives the stretch's slot to the next stretch. Its decoder goes, unless it is the run's own, which
// waits where it stopped to decide unsure frames exactly.
void ParallelScan::releaseStretch(Stretch& stretch) {
  if (stretch.ownsDecoder) {
    (void)DeinitDecoder(&stretch.decoder);
  } else if (stretch.decoder.handle != nullptr && stretch.decoder.handle == first_->handle) {
    exactParked_ = true;
    exactNext_ = stretch.decodedUntil;
    if (stretch.frameEnd >= 0) exactEnd_ = stretch.fedFrom * BLOCK_SIZE + stretch.frameEnd;
    // Its frames past the stretch are kept: it stands past them, and the stretches after it may
    // have taken other decoders' frames there (a window that outlasts a stretch).
    const size_t from = firstFrameFrom(stretch.frames, stretch.end);
    exactFrames_.count = stretch.frames.count - from;  // both lists hold as many
    if (exactFrames_.count > 0)
      memcpy(exactFrames_.items, stretch.frames.items + from, exactFrames_.count * sizeof(Frame));
  }
  stretch.decoder.handle = nullptr;
  stretch.ownsDecoder = false;
  workers_.release(stretch);
}

// Hands out stretches ahead of the one being merged, as far as the slots go; only the next one
// while the decoders disagree, as on input that is not MP3, where the merge decodes every
// stretch again itself: the other threads' work would be lost and would only slow it down.
void ParallelScan::refill(int64_t merging) {
  const int64_t limit = merging + (probation_ ? 2 : slots_ - 1);
  while (queuedUntil_ < layout_.count && queuedUntil_ < limit) {
    if (!workers_.isFree(stretches_[queuedUntil_ % slots_])) return;
    queue(queuedUntil_++);
  }
}

// Everything the scan will use, at its full capacity: the workers' reads, every stretch's frames
// and window facts, the merge's frames and cuts. Pages not yet touched cost no resident memory.
bool ParallelScan::takeMemory() {
  void* memory = calloc(static_cast<size_t>(slots_), sizeof(Stretch));
  if (memory == nullptr) return false;
  stretches_ = static_cast<Stretch*>(memory);
  for (int i = 0; i < slots_; ++i) new (&stretches_[i]) Stretch();
  // Every slot's frame records and window facts in one piece: one request to the system, not two
  // for each slot (1.8 ms before the first decoder for 34 slots, 0.3 ms in one piece).
  const size_t records = frameCapacity_ * sizeof(Frame);
  const size_t perSlot = records + 2 * shape_.windowFrames * sizeof(WindowFacts);
  static_assert(sizeof(Frame) % alignof(WindowFacts) == 0, "window facts follow frame records");
  slotMemory_ = static_cast<unsigned char*>(malloc(perSlot * static_cast<size_t>(slots_)));
  if (slotMemory_ == nullptr) return false;
  for (int i = 0; i < slots_; ++i) {
    Stretch& stretch = stretches_[i];
    unsigned char* memory = slotMemory_ + perSlot * static_cast<size_t>(i);
    stretch.frames.place(reinterpret_cast<Frame*>(memory), frameCapacity_);
    stretch.head = reinterpret_cast<WindowFacts*>(memory + records);
    stretch.tail = stretch.head + shape_.windowFrames;
  }
  if (!workers_.takeMemory(threads_, fd_)) return false;
  cuts_ = static_cast<int64_t*>(malloc(CUT_CAPACITY * sizeof(int64_t)));
  return cuts_ != nullptr && openReader(reader_, fd_) && openReader(writer_, fd_) &&
         openReader(walkReader_, fd_) && pending_.allocate(frameCapacity_) &&
         trialCuts_.allocate(frameCapacity_) && exactFrames_.allocate(frameCapacity_);
}

bool ParallelScan::start() {
  layout_ = layOutStretches(blocks_, threads_, shape_);
  if (threads_ > layout_.count) threads_ = static_cast<int>(layout_.count);
  // Boundaries move only where the layout's shortest stretch is long enough for a warm-up and a
  // window on either side.
  const int64_t eighths = layout_.count - layout_.whole - layout_.halves - layout_.quarters;
  const int64_t shortestLaid = layout_.halves == 0    ? layout_.blocks
                               : eighths > 0          ? layout_.blocks / 8
                               : layout_.quarters > 0 ? layout_.blocks / 4
                                                      : layout_.blocks / 2;
  placing_ = shortestLaid >= 2 * (shape_.warmUpBlocks + shape_.windowBlocks);
  // The one being merged and the one before it, and four for each worker, so that workers that
  // finish early find stretches waiting while the merge waits for an earlier one: the merge takes
  // stretches in order, and one decoded on a slower processor holds it while the others go on,
  // through the last round's halves, quarters and eighths (with one each, 8 threads idled about
  // 80 ms after the first round of an hour's stretches; with two each, 5 to 13 ms each before the
  // last round's stretches). At most MAX_SLOTS, which keeps memory in its bound: three each for 8
  // threads, which an hour's 8 threads take as fast as four.
  slots_ = 4 * threads_ + 2 < MAX_SLOTS ? 4 * threads_ + 2 : MAX_SLOTS;
#if defined(__GLIBC__)
  // The workers' libmpg123 handles come from the one heap: with an arena for each thread, glibc
  // keeps up to 128 KiB freed in each, beside the handles alive (1 MiB more at 16 threads). The
  // workers allocate only when a decoder starts: they do not wait on each other for it.
  (void)mallopt(M_ARENA_MAX, 1);
#endif
  // The workers start with nothing queued: run() queues the stretches, each after the walk of the
  // frame headers has foreseen its phase, and the first is decoded while the walk goes on.
  return takeMemory() && workers_.start(stretches_, slots_, first_);
}

void ParallelScan::finish() {
  workers_.finish();
  for (int i = 0; stretches_ != nullptr && i < slots_; ++i)
    if (stretches_[i].ownsDecoder) (void)DeinitDecoder(&stretches_[i].decoder);
  free(slotMemory_);
  free(stretches_);
  free(reader_.buffer);
  free(writer_.buffer);
  free(walkReader_.buffer);
  pending_.release();
  trialCuts_.release();
  exactFrames_.release();
  free(cuts_);
}

// Whether the stretch, past its window and still decoding, will not be taken after the one before:
// its window's frames and facts are what they will be when it is done, and the rest of it can
// only fail the comparison, never pass it. Then its decoder is told to stop, and agreesLater says
// whether it may be taken at the next boundary.
bool ParallelScan::droppedAtWindow(const Stretch& before, Stretch& stretch, bool& agreesLater) {
  Stretch window;
  window.index = stretch.index;
  window.first = stretch.first;
  window.end = stretch.end;
  window.frames.items = stretch.frames.items;
  window.frames.count = window.frames.capacity = stretch.windowCount;
  window.head = stretch.head;
  window.headCount = stretch.headCount;
  window.headKept = stretch.headKept;
  window.decodedUntil = stretch.headEnd;  // where it stood when it passed its window
  window.headEnd = stretch.headEnd;
  const bool dropped = !agree(before, window, shape_);
  if (dropped) {
    agreesLater = mayAgreeLater(before, window, shape_);
    learnPhase(phaseMissed(before, window, shape_), stretch);
    stretch.dropped.store(true);
  }
  window.frames.items = nullptr;  // the stretch's
  return dropped;
}

// A later decoder put into the phase foreseen, and not taken for its phase alone, shows how far the
// foresight misses from there on (a frame before it stopped part of the way, which headers do not
// show): the decoders that take their phase from now on are put off by that much, and those handed
// out after it begin again. One such frame costs a stretch or two, not the rest of the input.
void ParallelScan::learnPhase(int32_t missed, const Stretch& stretch) {
  if (missed < 0 || stretch.headShift < 0) return;
  const int32_t shift = (stretch.headShift + missed) & 15;
  if (shift == phaseShift_.load()) return;
  phaseShift_.store(shift);
  for (int64_t index = stretch.index + 1; index < queuedUntil_; ++index)
    stretches_[index % slots_].dropped.store(true);
  for (int64_t index = stretch.index + 1; index < queuedUntil_; ++index)
    requeue(stretches_[index % slots_]);
}

// The stretch, handed out already, is decoded again from its start by a fresh decoder, which
// begins where it was to begin: its worker stops before its next block.
void ParallelScan::requeue(Stretch& stretch) {
  if (!workers_.waitFor(stretch)) return;  // an interrupt came: the run ends
  if (stretch.ownsDecoder) (void)DeinitDecoder(&stretch.decoder);
  resetDecoding(stretch);
  workers_.queue(stretch);
}

// Whether the decoders of the stretch and the next one found nothing alike in the window after
// their boundary, as far as the next one has decoded it: false when it is not handed out yet.
bool ParallelScan::nothingAlikeNext(const Stretch& stretch) {
  if (stretch.index + 1 >= queuedUntil_) return false;
  Stretch& next = stretches_[(stretch.index + 1) % slots_];
  const StretchStage stage = workers_.waitForWindow(next);
  if (stage == STRETCH_RUNNING) return false;  // an interrupt came: the merge sees it next
  Stretch window;
  window.first = next.first;
  window.frames.items = next.frames.items;
  window.frames.count = stage == STRETCH_WINDOWED ? next.windowCount : next.frames.count;
  const bool nothing = foundNothingAlike(stretch, window, shape_);
  window.frames.items = nullptr;  // the next stretch's
  return nothing;
}

// The later stretch is decoded again by the earlier stretch's decoder, which goes on from where it
// stopped: false when an interrupt came meanwhile.
bool ParallelScan::continueInto(Stretch& before, Stretch& after) {
  if (after.ownsDecoder) (void)DeinitDecoder(&after.decoder);
  after.dropped.store(false);  // its worker is done with it
  after.frames.count = 0;
  // Its own decoder's failure goes with its frames.
  after.failed = after.full = after.lostDecoder = false;
  // Both lists hold as many: the frames from after.first on fit.
  for (size_t i = firstFrameFrom(before.frames, after.first); i < before.frames.count; ++i)
    (void)after.frames.push(before.frames.items[i]);
  memcpy(after.head, before.tail, before.tailCount * sizeof(WindowFacts));
  after.headCount = before.tailCount;
  after.headKept = before.tailKept;
  after.tailCount = 0;
  // The decoder that goes on is past its own window: its frames count as such from the first on
  // (followPastWindow), and its window after end is counted again, on its frames.
  after.headEnd = after.first;
  after.tailEnd = INT64_MAX;
  after.tailProof = WindowProof();
  after.decoder = before.decoder;
  after.fedFrom = before.fedFrom;
  after.ownsDecoder = before.ownsDecoder;
  before.decoder.handle = nullptr;
  before.ownsDecoder = false;
  after.exact = before.exact;
  after.format = before.format;
  after.frameEnd = before.frameEnd;
  after.reservoir = before.reservoir;
  after.rewrites = before.rewrites;
  after.past = before.past;
  after.reservoirBytes = before.reservoirBytes;
  after.phase = before.phase;
  after.decodedUntil = before.decodedUntil;
  after.ended = before.ended;
  after.failed = after.failed || before.failed;
  after.lostDecoder = before.lostDecoder;
  if (after.failed || after.ended) return true;
  const std::atomic<bool> never{false};
  decodeInto(after, reader_, after.decodedUntil, never, true);
  return pendingInterrupt() == 0;
}

RunStatus ParallelScan::run() {
  RunStatus status = STATUS_DONE;
  Stretch* before = nullptr;
  for (int64_t index = 0;; ++index) {
    refill(index);
    Stretch& stretch = stretches_[index % slots_];
    // Whether the stretch is taken after the one before, and if not, whether it may be at the next
    // boundary; told from its window alone when that shows it is not, so that no one waits for
    // the rest of a stretch that will be decoded again.
    bool taken = false, agreesLater = false, told = false;
    if (before != nullptr) {
      const StretchStage stage = workers_.waitForWindow(stretch);
      if (stage == STRETCH_RUNNING) {
        status = STATUS_INTERRUPTED;
        break;
      }
      if (stage == STRETCH_WINDOWED) told = droppedAtWindow(*before, stretch, agreesLater);
    }
    if (!workers_.waitFor(stretch)) {
      status = STATUS_INTERRUPTED;
      break;
    }
    if (before != nullptr) {
      if (!told) {
        taken = agree(*before, stretch, shape_) && takeWindow(*before, stretch, shape_);
        agreesLater = !taken && mayAgreeLater(*before, stretch, shape_);
        if (!taken) learnPhase(phaseMissed(*before, stretch, shape_), stretch);
      }
      // A boundary not taken costs its stretch, which the decoder before it decodes on. Where
      // the decoders found nothing alike at more than one boundary in a row, they will not help
      // from here: the run's own decoder, if it is the one that would decode on, goes on as the
      // pump's.
      const bool nothingAlike =
          !taken && !agreesLater && foundNothingAlike(*before, stretch, shape_);
      failedInARow_ = nothingAlike ? failedInARow_ + 1 : 0;
      // The next boundary's window, decoded meanwhile, may tell already: then the run's own
      // decoder does not decode this stretch again before it goes on as the pump's.
      if (failedInARow_ == 1 && before->exact && nothingAlikeNext(stretch))
        failedInARow_ = HAND_OVER_AFTER_FAILURES;
      if (failedInARow_ >= HAND_OVER_AFTER_FAILURES && handOverAfter(*before, status)) break;
      if (!taken && !continueInto(*before, stretch)) {
        status = STATUS_INTERRUPTED;
        break;
      }
      releaseStretch(*before);
      probation_ = nothingAlike;
    }
    if (stretch.full) {
      status = decodeOn(stretch);
      if (status != STATUS_DONE || finished_) break;
    }
    // A decoder that failed in a block gave only some of its frames: the block is decided anew.
    if (stretch.lostDecoder && !takenOver_)
      stretch.frames.count = firstFrameFrom(stretch.frames, stretch.decodedUntil);
    status = takenOver_ ? STATUS_DONE : take(stretch);
    while (status == STATUS_DONE && !finished_ && takenOver_) status = decodeOnExactly(stretch);
    if (status != STATUS_DONE || finished_) break;
    const int64_t stop = stretch.end < stretch.decodedUntil ? stretch.end : stretch.decodedUntil;
    if (stretch.failed && stretch.decodedUntil < stretch.end) {
      status = stretch.lostDecoder ? handOverLost(stretch) : endOfInput(stop, true);
      break;
    }
    if (stretch.ended && stretch.decodedUntil <= stretch.end) {
      status = endOfInput(stop, false);
      break;
    }
    status = write(pending_.count > 0 ? pending_.items[0].block : stretch.end);
    if (status != STATUS_DONE || finished_) break;
    before = &stretch;
  }
  if (status == STATUS_INTERRUPTED) abandonPiece();
  return status;
}

// A stretch whose frames did not fit: the merge takes them a list at a time, its decoder going on
// from where it stopped. When the list is full of frames past the stretch's end, it stops there:
// the next stretch is then not taken but decoded on from that block, as one thread would.
RunStatus ParallelScan::decodeOn(Stretch& stretch) {
  const std::atomic<bool> never{false};
  while (stretch.full) {
    // Stopped with an empty list: the next block may give more frames than a list holds.
    if (stretch.frames.count == 0) return handOverStuck(stretch);
    stretch.full = false;
    const size_t own = firstFrameFrom(stretch.frames, stretch.end);
    if (own == 0) break;
    RunStatus status = take(stretch);
    if (status != STATUS_DONE || finished_ || takenOver_) return status;
    const size_t kept = stretch.frames.count - own;
    memmove(stretch.frames.items, stretch.frames.items + own, kept * sizeof(Frame));
    stretch.frames.count = kept;
    // Later frames come from blocks from decodedUntil on, and cut there or later.
    const int64_t decided = stretch.decodedUntil < stretch.end ? stretch.decodedUntil : stretch.end;
    status = write(pending_.count > 0 ? pending_.items[0].block : decided);
    if (status != STATUS_DONE || finished_) return status;
    decodeInto(stretch, reader_, stretch.decodedUntil, never, true);
    if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
  }
  return STATUS_DONE;
}

// A stretch whose next block may give more frames than a whole list holds, all before it decided:
// the run's own decoder cuts on from there as the pump, this stretch's if it is that one.
RunStatus ParallelScan::handOverStuck(Stretch& stretch) {
  if (pending_.count > 0) return settleExactly();
  if (!stretch.exact) return decideExactly(decidedEnd_ / BLOCK_SIZE, stretch.decodedUntil);
  return handOverWith(stretch);
}

// Shows the merge the frames of the stretch's own blocks, until the run's own decoder takes over.
RunStatus ParallelScan::take(const Stretch& stretch) {
  RunStatus status = STATUS_DONE;
  takingEnd_ = stretch.end;
  for (size_t i = 0; i < stretch.frames.count && stretch.frames.items[i].block < stretch.end; ++i) {
    status = takeFrame(stretch.frames.items[i]);
    if (status != STATUS_DONE || finished_ || takenOver_) break;
  }
  takingEnd_ = -1;
  return status;
}

// The run's own decoder, every frame before exactNext_ decided, decodes the rest of the stretch
// and the window after it in place of the stretch's decoder, whose frames from there on were not
// its own to give. The next boundary compares the next stretch's decoder with it, as after a
// boundary not taken.
RunStatus ParallelScan::decodeOnExactly(Stretch& stretch) {
  takenOver_ = false;
  if (stretch.ownsDecoder) (void)DeinitDecoder(&stretch.decoder);
  stretch.decoder = *first_;
  stretch.ownsDecoder = false;
  exactParked_ = false;  // the stretch holds it, and parks it when it goes
  stretch.exact = true;
  stretch.fedFrom = 0;
  stretch.frames.count = 0;
  stretch.headEnd = stretch.first;  // its window before was compared already
  stretch.provingHead = stretch.toHeadEnd = false;
  stretch.tailCount = 0;
  stretch.tailEnd = INT64_MAX;
  stretch.tailProof = WindowProof();
  stretch.failed = stretch.full = stretch.ended = stretch.lostDecoder = false;
  stretch.dropped.store(false);
  stretch.decodedUntil = exactNext_;
  stretch.frameEnd = exactEnd_;
  stretch.format = 0;  // not known: its next frame starts the counts of the window after again
  stretch.phase = decoderCalls().decoderPhase(&stretch.decoder);
  stretch.reservoir = stretch.rewrites = 0;
  stretch.past = PastWindow();
  stretch.reservoirBytes = ReservoirBytes();
  exactFrames_.count = 0;  // every one of them is decided
  const std::atomic<bool> never{false};
  decodeInto(stretch, reader_, stretch.decodedUntil, never, true);
  if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
  RunStatus status = STATUS_DONE;
  if (stretch.full && stretch.decodedUntil <= stretch.end) {
    // As for the run's own decoder's first stretch: frames too small for a list.
    status = take(stretch);
    return status == STATUS_DONE && !finished_ ? handOverWith(stretch) : status;
  }
  if (stretch.full) {
    status = decodeOn(stretch);
    if (status != STATUS_DONE || finished_) return status;
  }
  if (stretch.lostDecoder)
    stretch.frames.count = firstFrameFrom(stretch.frames, stretch.decodedUntil);
  return take(stretch);
}

RunStatus ParallelScan::decideFrame(const Frame& frame, bool quiet) {
  if (const FrameOracle* oracle = frameOracle()) oracle->taken(frame);
  sawFreeFormat_ = sawFreeFormat_ || frame.freeFormat;
  decidedEnd_ = frame.offset() + frame.size;
  decidedBlock_ = frame.block;
  if (!stepPauseTracker(tracker_, quiet, static_cast<int32_t>(frame.bytes), frame.block))
    return STATUS_DONE;
  if (cutCount_ == CUT_CAPACITY) {
    // Every frame before this one is decided: the blocks before its own can be written.
    const RunStatus status = write(frame.block);
    if (status != STATUS_DONE || gone_) return status;
  }
  cuts_[cutCount_++] = frame.block;
  return STATUS_DONE;
}

// A frame whose answer is sure goes to the tracker at once, unless unsure frames wait before it.
// The unsure ones wait, with the frames after them, until a surely loud frame closes the quiet
// stretch they belong to: only then can it be told whether their answers matter. A frame that
// only the run's own decoder can give (untrusted, or after a gap once that decoder keeps a
// free-format size) sends the waiting ones and itself to it.
RunStatus ParallelScan::takeFrame(const Frame& frame) {
  const bool untrusted = frame.untrusted || (frame.afterGap && sawFreeFormat_);
  if (pending_.count == 0) {
    if (!frame.unsure && !untrusted) return decideFrame(frame, frame.quiet);
    pendingStart_ = tracker_;
  }
  (void)pending_.push(frame);  // fewer than maxPending_ wait, and the list holds as many
  if (untrusted) return settleExactly();
  if (!frame.unsure && !frame.quiet) return settle(true);
  if (pending_.count >= maxPending_) return settleExactly();
  return STATUS_DONE;
}

// Decides the waiting frames: when every answer of the unsure ones gives the same cuts and leaves
// the tracker to meet what follows the same way, those cuts; otherwise the exact decoder's.
RunStatus ParallelScan::settle(bool closedByLoud) {
  PauseTracker end = STARTING_PAUSE_TRACKER;
  if (!answersAgree(pending_, pendingStart_, closedByLoud, shape_.doubt ? 0 : MAX_UNSURE,
                    trialCuts_, end))
    return settleExactly();
  tracker_ = pendingStart_;
  for (size_t i = 0; i < pending_.count; ++i) {
    const Frame& frame = pending_.items[i];
    const RunStatus status = decideFrame(frame, frame.unsure ? false : frame.quiet);
    if (status != STATUS_DONE) return status;
  }
  // The answers chosen above (all loud) gave the same cuts as any other; the state is the one all
  // of them share.
  tracker_ = end;
  pending_.count = 0;
  return STATUS_DONE;
}

// The run's own decoder, which has decoded the input exactly as the pump's up to exactNext_, goes
// on to the last waiting frame, gives their answers and hands the rest of the input to the pump.
RunStatus ParallelScan::settleExactly() {
  const int64_t first = pending_.items[0].block;
  const int64_t last = pending_.items[pending_.count - 1].block;
  tracker_ = pendingStart_;
  pending_.count = 0;
  return decideExactly(first, last + 1);
}

// The run's own decoder goes on to block until at least (from firstBlock on its frames matter),
// its frames decide from the end of the last frame decided on, and the pump cuts the rest from
// where it stands.
RunStatus ParallelScan::decideExactly(int64_t firstBlock, int64_t until) {
  // Its frames are wanted from the end of the last frame decided on: the decoder that gave the
  // waiting frames may have stepped over some after it (a free-format frame whose size it never
  // learnt), and libmpg123 can hand out frames of several earlier blocks at once. Frames of the
  // blocks it took in an earlier call are kept from then.
  size_t keptFrom = 0;
  while (keptFrom < exactFrames_.count && exactFrames_.items[keptFrom].offset() < decidedEnd_)
    ++keptFrom;
  const size_t kept = exactFrames_.count - keptFrom;
  if (kept > 0) memmove(exactFrames_.items, exactFrames_.items + keptFrom, kept * sizeof(Frame));
  exactFrames_.count = kept;
  // Past this point its frames are gone: not expected, as every frame before it came from it,
  // unless every frame it gave is decided already (a decoder that stopped handing out frames
  // past its stretch, holding its input for a frame that never comes, say): then it goes on from
  // where it stands.
  const int64_t reach = kept > 0 ? exactFrames_.items[0].block : exactNext_;
  const bool allDecided = kept == 0 && exactEnd_ <= decidedEnd_;
  bool ended = false;
  bool failed = !exactParked_ || (reach > firstBlock && !allDecided);
  const int64_t endBlock = decidedEnd_ / BLOCK_SIZE;  // where a frame after it can end
  if (!failed) decodeExactly(endBlock < firstBlock ? endBlock : firstBlock, until, ended, failed);
  if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
  size_t from = 0;
  while (from < exactFrames_.count && exactFrames_.items[from].offset() < decidedEnd_) ++from;
  // Its frames from there on decide, whatever the waiting ones were: it is the one to believe.
  // Then it is the pump's decoder where it stands, and the pump cuts the rest: the decoders
  // gave what they could. It stands past every frame decided, unless its list filled before
  // them, which takes a decoder holding over MAX_HELD_BYTES: not met in libmpg123, and then the
  // run fails rather than count a frame twice.
  if (!failed && !ended && exactNext_ <= decidedBlock_) failed = true;
  for (size_t i = from; i < exactFrames_.count; ++i) {
    const RunStatus status = decideFrame(exactFrames_.items[i], exactFrames_.items[i].quiet);
    if (status != STATUS_DONE || gone_) return status;
  }
  if (failed || ended) {
    finished_ = true;
    return endOfInput(exactNext_, failed);
  }
  // Within a stretch being taken, it decodes the rest of the stretch, and later decoders are taken
  // again after it.
  if (takingEnd_ >= 0 && exactNext_ <= takingEnd_) {
    takenOver_ = true;
    return STATUS_DONE;
  }
  return handOver(exactNext_);
}

// The run's own decoder takes the blocks from exactNext_ up to until, adding to exactFrames_ the
// frames of the blocks from first on; ended and failed say how it stopped.
void ParallelScan::decodeExactly(int64_t first, int64_t until, bool& ended, bool& failed) {
  Stretch exact;
  exact.decoder = *first_;
  exact.fedFrom = 0;
  exact.exact = true;
  exact.heldBoundOnly = true;
  exact.first = first;
  exact.end = exact.until = until;
  exact.frames = exactFrames_;
  exact.decodedUntil = exactNext_;
  const std::atomic<bool> never{false};
  decodeInto(exact, reader_, exactNext_, never, true);
  exactFrames_ = exact.frames;
  exact.frames.items = nullptr;  // exactFrames_'s storage, not the local stretch's
  exactNext_ = exact.decodedUntil;
  if (exact.frameEnd >= 0) exactEnd_ = exact.frameEnd;
  // Stopped with its list full, it has reached no end: its callers take the frames and go on.
  ended = exact.ended;
  failed = exact.failed;
  lostDecoder_ = exact.lostDecoder;
}

// Every frame of the blocks before block is decided: their pieces are written, the pump's tracker
// and decoder are left where one thread's would be there, and the pump cuts on from it. The
// decoders stop.
RunStatus ParallelScan::handOver(int64_t block) {
  workers_.requestStop();
  finished_ = true;
  const RunStatus status = write(block);
  if (status != STATUS_DONE || gone_) return status;
  setPauseTracker(tracker_);
  handedOver_ = true;
  resumeBlock_ = block;
  return STATUS_DONE;
}

// When the stretch after before is not taken and before's decoder is the run's own, the pump goes
// on with it from where it stopped: the frames it gave past its stretch are decided, and the
// run handed over. False, having done nothing, when that cannot be: another decoder's frames wait
// undecided, or it stopped at the end of the input or on a failure, which the scan ends itself.
bool ParallelScan::handOverAfter(Stretch& before, RunStatus& status) {
  if (!before.exact || before.failed || before.ended || pending_.count > 0) return false;
  for (size_t i = firstFrameFrom(before.frames, before.end); i < before.frames.count; ++i) {
    status = decideFrame(before.frames.items[i], before.frames.items[i].quiet);
    if (status != STATUS_DONE || gone_) {
      finished_ = true;
      return true;
    }
  }
  status = handOverWith(before);
  return true;
}

// Hands over where the stretch's decoder stands, every frame before it decided. Its decoder is in
// the run's own decoder's state (it began at block 0), but it may be another one than first_: the
// pump takes the one that stands where it goes on.
RunStatus ParallelScan::handOverWith(Stretch& stretch) {
  if (stretch.decoder.handle != first_->handle) {
    (void)DeinitDecoder(first_);
    *first_ = stretch.decoder;
    stretch.ownsDecoder = false;
  }
  return handOver(stretch.decodedUntil);
}

// The stretch's decoder failed, as it may where memory is short, and a worker's allocations can
// fail where the main thread's do not (libmpg123 takes a handle's frame buffers on its first
// frame): no failure of the input, and none that the pump would meet. The frames of the blocks
// before the one it failed in are taken; the run's own decoder goes on from where it stands to
// there, decides the frames after the last one decided, and hands the rest to the pump. When the
// run's own decoder is the one that failed, a fresh one on the main thread decodes the input from
// its start instead, as the pump's did, and fails only where the pump's would.
RunStatus ParallelScan::handOverLost(Stretch& stretch) {
  if (stretch.decoder.handle != nullptr && stretch.decoder.handle == first_->handle) {
    (void)DeinitDecoder(first_);
    stretch.decoder.handle = nullptr;
    // Should it not start, every decodeBuf fails: the run ends at the first block, as the pump's.
    if (InitDecoder(first_) != 0) first_->handle = nullptr;
    exactParked_ = true;
    exactNext_ = exactEnd_ = 0;
    exactFrames_.count = 0;
  }
  if (pending_.count > 0) return settleExactly();
  return decideExactly(decidedEnd_ / BLOCK_SIZE, stretch.decodedUntil);
}

// Writes the blocks before the given one into the pieces, cutting where decided. A block that is
// gone ends the input there, as the pump would meet its end: the last piece is closed, gone_ set,
// and every later call writes nothing.
RunStatus ParallelScan::write(int64_t before) {
  if (gone_) return STATUS_DONE;
  while (written_ < before) {
    if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
    while (cutNext_ < cutCount_ && cuts_[cutNext_] == written_) {
      ++cutNext_;
      if (!closePiece()) return STATUS_FILE_FAILED;
      // Interrupted at a cut: the piece just closed is whole, and no new one is begun.
      if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
      if (!openNextPiece()) return STATUS_FILE_FAILED;
    }
    // The blocks up to the next cut go in one copy where the system can; what it did not copy
    // goes block by block, where a failure is met and reported.
    const int64_t runEnd =
        cutNext_ < cutCount_ && cuts_[cutNext_] < before ? cuts_[cutNext_] : before;
    const int64_t copyEnd = runEnd < blocks_ ? runEnd : blocks_;
    size_t copied = 0;
    if (copyEnd > written_) {
      copied = copyIntoPiece(fd_, written_ * BLOCK_SIZE,
                             static_cast<size_t>(copyEnd - written_) * BLOCK_SIZE);
      written_ += static_cast<int64_t>(copied / BLOCK_SIZE);
      if (written_ == runEnd) continue;
    }
    const RunStatus status = writeBlock(static_cast<int32_t>(copied % BLOCK_SIZE));
    if (status != STATUS_DONE || gone_) return status;
    ++written_;
  }
  // The cuts made go; those left are of blocks not yet written.
  const size_t left = cutCount_ - cutNext_;
  if (cutNext_ > 0 && left > 0) memmove(cuts_, cuts_ + cutNext_, left * sizeof(int64_t));
  cutCount_ = left;
  cutNext_ = 0;
  return STATUS_DONE;
}

// Writes the block at written_ into the piece, but for its first bytes, copied already.
RunStatus ParallelScan::writeBlock(int32_t copied) {
  const unsigned char* bytes = nullptr;
  const int32_t length = writer_.read(written_, &bytes);
  if (length < 0) {
    // Read before, now unreadable: the input failed under the run.
    printReadFailed(inputName_);
    (void)closePiece();
    return STATUS_FILE_FAILED;
  }
  if (length == 0) {
    // Read before, now gone: the input shrank, and ends here.
    gone_ = finished_ = true;
    workers_.requestStop();
    return closePiece() ? STATUS_DONE : STATUS_FILE_FAILED;
  }
  if (length > copied &&
      !writeToPiece(bytes + copied, static_cast<size_t>(length) - static_cast<size_t>(copied)))
    return STATUS_FILE_FAILED;
  return STATUS_DONE;
}

// The input ends at the given block, or fails there: every frame before it is decided, every
// block before it written, and the last piece closed.
RunStatus ParallelScan::endOfInput(int64_t blocks, bool failed) {
  if (pending_.count > 0 && pending_.items[0].block < blocks) {
    const RunStatus status = settle(false);
    if (status != STATUS_DONE || finished_) return status;
  }
  pending_.count = 0;
  const RunStatus status = write(blocks);
  if (status != STATUS_DONE || gone_) return status;
  if (failed && lostDecoder_) {
    // The pump cuts at the frames the decoder gave of the block before it failed.
    for (; cutNext_ < cutCount_ && cuts_[cutNext_] == blocks; ++cutNext_) {
      if (!closePiece()) return STATUS_FILE_FAILED;
      if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
      if (!openNextPiece()) return STATUS_FILE_FAILED;
    }
    printDecodingFailed(inputName_);
    (void)closePiece();
    return STATUS_FILE_FAILED;
  }
  if (failed) {
    printReadFailed(inputName_);
    (void)closePiece();
    return STATUS_FILE_FAILED;
  }
  return closePiece() ? STATUS_DONE : STATUS_FILE_FAILED;
}

int processors() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return 1;
  int count = 0;
  for (; process != 0; process &= process - 1) ++count;
  return count;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
#endif
}

// The input's length in bytes when it is a regular file, otherwise -1.
int64_t regularFileSize(FILE* input) {
#if defined(_WIN32)
  struct _stat64 facts;
  if (_fstat64(_fileno(input), &facts) != 0 || (facts.st_mode & _S_IFMT) != _S_IFREG) return -1;
#else
  struct stat facts;
  if (fstat(fileno(input), &facts) != 0 || !S_ISREG(facts.st_mode)) return -1;
#endif
  return static_cast<int64_t>(facts.st_size);
}

}  // namespace

int scanThreads(FILE* input) {
  int threads = 0;
  const char* wanted = getenv("KORVANE_THREADS");
  if (wanted != nullptr && wanted[0] >= '0' && wanted[0] <= '9') {
    char* end = nullptr;
    const long count = strtol(wanted, &end, 10);
    if (*end == '\0' && count >= 1)
      threads = count > MAX_THREADS ? MAX_THREADS : static_cast<int>(count);
  }
  if (threads == 0) {
    threads = processors();
    if (threads > MAX_THREADS) threads = MAX_THREADS;
  }
  if (threads <= 1) return 1;
  const int64_t size = regularFileSize(input);
  if (size < 0 || size / BLOCK_SIZE < scanShape().minBlocks || size / BLOCK_SIZE > MAX_BLOCKS)
    return 1;
  // Asked last: it sets up a libmpg123 handle to see which synthesis it would use.
  const DecoderCalls& calls = decoderCalls();
  if (!calls.complete() || calls.parallelDecoding() < 2) return 1;
  return threads;
}

ScanOutcome cutInParallel(FILE* input, const char* inputName, DecoderState* first, int threads) {
  ScanOutcome outcome = {ScanOutcome::NOT_STARTED, STATUS_DONE, 0};
  const int64_t size = regularFileSize(input);
  if (size < 0) return outcome;
  ParallelScan scan(inputName, fileno(input), first, threads, (size + BLOCK_SIZE - 1) / BLOCK_SIZE);
  if (scan.start()) {
    outcome.status = scan.run();
    outcome.kind = scan.handedOver() && outcome.status == STATUS_DONE ? ScanOutcome::HANDED_OVER
                                                                      : ScanOutcome::FINISHED;
    outcome.resumeBlock = scan.resumeBlock();
  }
  scan.finish();
#if defined(_WIN32)
  // The scan's reads at an offset moved the handle's position, from which the pump would read on.
  if (outcome.kind == ScanOutcome::NOT_STARTED && _fseeki64(input, 0, SEEK_SET) != 0) {
    printReadFailed(inputName);
    (void)closePiece();
    outcome = {ScanOutcome::FINISHED, STATUS_FILE_FAILED, 0};
  }
#endif
  return outcome;
}
