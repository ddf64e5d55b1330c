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

#include <atomic>

#include "driver/console.h"
#include "driver/interrupt.h"
#include "driver/pieces.h"
#include "pause/settings.h"
#include "scan/admission.h"
#include "scan/block_reader.h"
#include "scan/boundaries.h"
#include "scan/decoder_calls.h"
#include "scan/exact_decoder.h"
#include "scan/frame_decider.h"
#include "scan/piece_writer.h"
#include "scan/shape.h"
#include "scan/stretch.h"
#include "scan/stretch_pool.h"
#include "scan/workers.h"

namespace {

// Blocks at most (1.7 TB): a frame record keeps its block in 32 bits, with room for the window.
constexpr int64_t MAX_BLOCKS = (int64_t{1} << 32) - (int64_t{1} << 20);
// Decoders at most, asked for or not: each holds its 16 KiB of reads besides what its stretch's
// slot holds (doc/performance.md sums every allocation: 16 keep the whole run under 16 MiB).
constexpr int MAX_THREADS = 16;
// Boundaries in a row at which the decoders found nothing alike (not MP3, say) before the run's
// own decoder, if it is the one that would decode on, goes on as the pump. Any other boundary not
// taken costs only its stretch, which the decoder before it decodes on.
constexpr int HAND_OVER_AFTER_FAILURES = 2;

// The merge: takes the stretches in order, each after the one before where their decoders agree at
// the boundary, or decodes it on with the decoder before it where they do not, and hands the rest
// of the input to the pump when the decoders will not help.
class ParallelScan {
 public:
  ParallelScan(const char* inputName, int fd, DecoderState* first, int threads, int64_t blocks)
      : first_(first),
        threads_(threads),
        pool_(fd, shape_, frameCapacity_, blocks),
        writer_(inputName, fd, blocks, pool_.workers()),
        exact_(first, reader_),
        decider_(shape_, frameCapacity_, writer_, exact_, pool_.workers()),
        fd_(fd) {}

  // False when the scan could not start (no memory, no thread): nothing was read or written.
  bool start();
  RunStatus run();
  bool handedOver() const { return decider_.handedOver(); }
  int64_t resumeBlock() const { return decider_.resumeBlock(); }
  void finish();

 private:
  void releaseStretch(Stretch& stretch);
  bool droppedAtWindow(const Stretch& before, Stretch& stretch, bool& agreesLater);
  bool nothingAlikeNext(const Stretch& stretch);
  RunStatus decodeOn(Stretch& stretch);
  RunStatus decodeOnExactly(Stretch& stretch);
  RunStatus handOverStuck(Stretch& stretch);
  RunStatus handOverWith(Stretch& stretch);
  RunStatus handOverLost(Stretch& stretch);
  bool handOverAfter(Stretch& before, RunStatus& status);

  DecoderState* first_;
  int threads_;
  const ScanShape shape_ = scanShape();
  const size_t frameCapacity_ = frameCapacity(shape_);
  StretchPool pool_;
  PieceWriter writer_;
  // The merge's reads: a stretch decoded on, and the run's own decoder deciding.
  BlockReader reader_;
  ExactDecoder exact_;
  FrameDecider decider_;
  int fd_;
  bool probation_ = false;  // the latest boundary found the decoders disagreeing
  int failedInARow_ = 0;    // boundaries in a row at which the decoders found nothing alike
};

// Everything the scan will use, at its full capacity: the workers' reads, every stretch's frames
// and window facts, the merge's frames and cuts. Pages not yet touched cost no resident memory.
bool ParallelScan::start() {
  return pool_.takeMemory(threads_) && writer_.takeMemory() && openReader(reader_, fd_) &&
         decider_.takeMemory(frameCapacity_) && exact_.takeMemory(frameCapacity_) &&
         pool_.start(first_);
}

void ParallelScan::finish() {
  pool_.finish();
  writer_.release();
  free(reader_.buffer);
  decider_.release();
  exact_.release();
}

// Gives the stretch's slot to the next stretch. Its decoder goes, unless it is the run's own, which
// waits where it stopped to decide unsure frames exactly.
void ParallelScan::releaseStretch(Stretch& stretch) {
  if (!stretch.ownsDecoder && exact_.holds(stretch.decoder)) exact_.park(stretch);
  pool_.release(stretch);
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
    pool_.learnPhase(phaseMissed(before, window, shape_), stretch);
    stretch.dropped.store(true);
  }
  window.frames.items = nullptr;  // the stretch's
  return dropped;
}

// Whether the decoders of the stretch and the next one found nothing alike in the window after
// their boundary, as far as the next one has decoded it: false when it is not handed out yet.
bool ParallelScan::nothingAlikeNext(const Stretch& stretch) {
  if (!pool_.handedOut(stretch.index + 1)) return false;
  Stretch& next = pool_.slot(stretch.index + 1);
  const StretchStage stage = pool_.workers().waitForWindow(next);
  if (stage == STRETCH_RUNNING) return false;  // an interrupt came: the merge sees it next
  Stretch window;
  window.first = next.first;
  window.frames.items = next.frames.items;
  window.frames.count = stage == STRETCH_WINDOWED ? next.windowCount : next.frames.count;
  const bool nothing = foundNothingAlike(stretch, window, shape_);
  window.frames.items = nullptr;  // the next stretch's
  return nothing;
}

RunStatus ParallelScan::run() {
  RunStatus status = STATUS_DONE;
  Stretch* before = nullptr;
  for (int64_t index = 0;; ++index) {
    pool_.refill(index, probation_);
    Stretch& stretch = pool_.slot(index);
    // Whether the stretch is taken after the one before, and if not, whether it may be at the next
    // boundary; told from its window alone when that shows it is not, so that no one waits for
    // the rest of a stretch that will be decoded again.
    bool taken = false, agreesLater = false, told = false;
    if (before != nullptr) {
      const StretchStage stage = pool_.workers().waitForWindow(stretch);
      if (stage == STRETCH_RUNNING) {
        status = STATUS_INTERRUPTED;
        break;
      }
      if (stage == STRETCH_WINDOWED) told = droppedAtWindow(*before, stretch, agreesLater);
    }
    if (!pool_.workers().waitFor(stretch)) {
      status = STATUS_INTERRUPTED;
      break;
    }
    if (before != nullptr) {
      if (!told) {
        taken = agree(*before, stretch, shape_) && takeWindow(*before, stretch, shape_);
        agreesLater = !taken && mayAgreeLater(*before, stretch, shape_);
        if (!taken) pool_.learnPhase(phaseMissed(*before, stretch, shape_), stretch);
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
      if (!taken && !continueInto(*before, stretch, reader_)) {
        status = STATUS_INTERRUPTED;
        break;
      }
      releaseStretch(*before);
      probation_ = nothingAlike;
    }
    if (stretch.full) {
      status = decodeOn(stretch);
      if (status != STATUS_DONE || decider_.finished()) break;
    }
    // A decoder that failed in a block gave only some of its frames: the block is decided anew.
    if (stretch.lostDecoder && !decider_.takenOver())
      stretch.frames.count = firstFrameFrom(stretch.frames, stretch.decodedUntil);
    status = decider_.takenOver() ? STATUS_DONE : decider_.take(stretch);
    while (status == STATUS_DONE && !decider_.finished() && decider_.takenOver())
      status = decodeOnExactly(stretch);
    if (status != STATUS_DONE || decider_.finished()) break;
    const int64_t stop = stretch.end < stretch.decodedUntil ? stretch.end : stretch.decodedUntil;
    if (stretch.failed && stretch.decodedUntil < stretch.end) {
      status = stretch.lostDecoder ? handOverLost(stretch) : decider_.endOfInput(stop, true);
      break;
    }
    if (stretch.ended && stretch.decodedUntil <= stretch.end) {
      status = decider_.endOfInput(stop, false);
      break;
    }
    status = writer_.write(decider_.undecidedFrom(stretch.end));
    if (status != STATUS_DONE || decider_.finished()) break;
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
    RunStatus status = decider_.take(stretch);
    if (status != STATUS_DONE || decider_.finished() || decider_.takenOver()) return status;
    const size_t kept = stretch.frames.count - own;
    memmove(stretch.frames.items, stretch.frames.items + own, kept * sizeof(Frame));
    stretch.frames.count = kept;
    // Later frames come from blocks from decodedUntil on, and cut there or later.
    const int64_t decided = stretch.decodedUntil < stretch.end ? stretch.decodedUntil : stretch.end;
    status = writer_.write(decider_.undecidedFrom(decided));
    if (status != STATUS_DONE || decider_.finished()) return status;
    decodeInto(stretch, reader_, stretch.decodedUntil, never, true);
    if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
  }
  return STATUS_DONE;
}

// A stretch whose next block may give more frames than a whole list holds, all before it decided:
// the run's own decoder cuts on from there as the pump, this stretch's if it is that one.
RunStatus ParallelScan::handOverStuck(Stretch& stretch) {
  if (decider_.hasPending() || !stretch.exact)
    return decider_.decideExactlyTo(stretch.decodedUntil);
  return handOverWith(stretch);
}

// The run's own decoder, every frame before where it waits decided, decodes the rest of the stretch
// and the window after it in place of the stretch's decoder, whose frames from there on were not
// its own to give. The next boundary compares the next stretch's decoder with it, as after a
// boundary not taken.
RunStatus ParallelScan::decodeOnExactly(Stretch& stretch) {
  decider_.clearTakenOver();
  exact_.takeOver(stretch);
  const std::atomic<bool> never{false};
  decodeInto(stretch, reader_, stretch.decodedUntil, never, true);
  if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
  if (stretch.full) {
    const RunStatus status = decodeOn(stretch);
    if (status != STATUS_DONE || decider_.finished()) return status;
  }
  if (stretch.lostDecoder)
    stretch.frames.count = firstFrameFrom(stretch.frames, stretch.decodedUntil);
  return decider_.take(stretch);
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
  return decider_.handOver(stretch.decodedUntil);
}

// When the stretch after before is not taken and before's decoder is the run's own, the pump goes
// on with it from where it stopped: the frames it gave past its stretch are decided, and the
// run handed over. False, having done nothing, when that cannot be: another decoder's frames wait
// undecided, or it stopped at the end of the input or on a failure, which the scan ends itself.
bool ParallelScan::handOverAfter(Stretch& before, RunStatus& status) {
  if (!before.exact || before.failed || before.ended || decider_.hasPending()) return false;
  for (size_t i = firstFrameFrom(before.frames, before.end); i < before.frames.count; ++i) {
    status = decider_.decideFrame(before.frames.items[i], before.frames.items[i].quiet);
    if (status != STATUS_DONE || writer_.gone()) {
      decider_.finish();
      return true;
    }
  }
  status = handOverWith(before);
  return true;
}

// The stretch's decoder failed, as it may where memory is short, and a worker's allocations can
// fail where the main thread's do not (libmpg123 takes a handle's frame buffers on its first
// frame): no failure of the input, and none that the pump would meet. The frames of the blocks
// before the one it failed in are taken; the run's own decoder goes on from where it stands to
// there, decides the frames after the last one decided, and hands the rest to the pump. When the
// run's own decoder is the one that failed, a fresh one on the main thread decodes the input from
// its start instead, as the pump's did, and fails only where the pump's would.
RunStatus ParallelScan::handOverLost(Stretch& stretch) {
  if (exact_.holds(stretch.decoder)) {
    exact_.restart();
    stretch.decoder.handle = nullptr;
  }
  return decider_.decideExactlyTo(stretch.decodedUntil);
}

// Whether a run of MP3 frames shows in the input's first 256 KiB, tags stepped over: where none
// does (another format named .mp3, say), more decoders would not cut it faster, and one thread is
// spared starting them.
bool showsFrames(int fd, int64_t blocks) {
  BlockReader reader;
  if (!openReader(reader, fd)) return false;
  const int64_t upTo = blocks < 630 ? blocks : 630;
  BoundaryPlacer placer;
  (void)placer.place(reader, upTo, upTo, upTo, upTo, 0);
  free(reader.buffer);
  return placer.foundSteadyFrames();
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
  if (size < 0 || !showsFrames(fileno(input), (size + BLOCK_SIZE - 1) / BLOCK_SIZE)) return outcome;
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
