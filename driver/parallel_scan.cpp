#include "driver/parallel_scan.h"

#if defined(_WIN32)

// On Windows the pump cuts alone.
int scanThreads(FILE*) { return 1; }
ScanOutcome cutInParallel(FILE*, const char*, DecoderState*, int) {
  return {ScanOutcome::NOT_STARTED, STATUS_DONE, 0};
}

#else

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include "driver/console.h"
#include "driver/interrupt.h"
#include "driver/pieces.h"
#include "pause/settings.h"
#include "pause/silence.h"
#include "pause/tracker.h"

// A decoder library swapped in by name may lack the addition: then the address is null.
extern "C" int32_t ParallelDecoding(void) __attribute__((weak));
extern "C" int64_t HeldDecoderBytes(const DecoderState* state) __attribute__((weak));
extern "C" int32_t DescribeDecodedFrame(const DecoderState* state, DecodedFrame* frame)
    __attribute__((weak));

// The scan's shape. The test build of korvane takes tiny stretches, so that their boundaries fall
// everywhere in small files.
#ifndef KORVANE_SCAN_CHUNK_BLOCKS
#define KORVANE_SCAN_CHUNK_BLOCKS 4096
#endif
#ifndef KORVANE_SCAN_MIN_BLOCKS
#define KORVANE_SCAN_MIN_BLOCKS 8192  // shorter inputs (3.4 MB) are cut by the pump
#endif
#ifndef KORVANE_SCAN_WARM_UP_BLOCKS
#define KORVANE_SCAN_WARM_UP_BLOCKS 32
#endif
#ifndef KORVANE_SCAN_WINDOW_BLOCKS
#define KORVANE_SCAN_WINDOW_BLOCKS 48
#endif
#ifndef KORVANE_SCAN_AGREE_FRAMES
#define KORVANE_SCAN_AGREE_FRAMES 16
#endif
// 1 only in a test build: the later stretches' frames are all taken without agreement and all
// unsure, so that the run's own decoder decides the first of them and hands the run to the pump
// there, wherever in a stretch that falls.
#ifndef KORVANE_SCAN_DOUBT
#define KORVANE_SCAN_DOUBT 0
#endif
// Bytes of frame records a stretch may hold, and window frames whose samples it may compare. The
// test build korvane_cramped takes little of both, so that its stretches overflow everywhere.
#ifndef KORVANE_SCAN_FRAME_STORAGE_BYTES
#define KORVANE_SCAN_FRAME_STORAGE_BYTES 262144  // 256 KiB
#endif
#ifndef KORVANE_SCAN_WINDOW_FRAMES
#define KORVANE_SCAN_WINDOW_FRAMES 1152  // 48 blocks of 24 frames: frames of 17 bytes
#endif

namespace {

constexpr int64_t MIN_BLOCKS = KORVANE_SCAN_MIN_BLOCKS;
// Blocks at most (1.7 TB): a frame record keeps its block in 32 bits, with room for the window.
constexpr int64_t MAX_BLOCKS = (int64_t{1} << 32) - (int64_t{1} << 20);
// Blocks of a stretch: 1.7 MB, so that warm-up and window cost 2 % more decoding, and memory is
// the same whatever the input's length.
constexpr int64_t CHUNK_BLOCKS = KORVANE_SCAN_CHUNK_BLOCKS;
// Blocks a decoder takes before its own stretch: a decoder started mid-stream has found the frames
// and filled its bit reservoir and synthesis history after 1 to 16 blocks on the streams measured.
constexpr int64_t WARM_UP_BLOCKS = KORVANE_SCAN_WARM_UP_BLOCKS;
// Blocks after a boundary in which the decoders on either side must agree, and the frames they
// must agree on at least, before the later one's frames are taken.
constexpr int64_t WINDOW_BLOCKS = KORVANE_SCAN_WINDOW_BLOCKS;
constexpr size_t AGREE_FRAMES = KORVANE_SCAN_AGREE_FRAMES;
// Decoders at most, asked for or not: each holds its libmpg123 handle, its 64 KiB of reads, and its
// stretch's frames (at most 256 KiB, whatever the input): 16 keep the whole run under 16 MiB.
constexpr int MAX_THREADS = 16;
// Blocks per read from the input: 64 KiB at a time, as the pump's stdio buffer reads.
constexpr int64_t READ_BLOCKS = static_cast<int64_t>(FILE_BUFFER_SIZE) / BLOCK_SIZE;
// Undecided frames held at most, and work spent at most, before the exact decoder decides them.
constexpr bool DOUBT = KORVANE_SCAN_DOUBT != 0;
// Frames that end in one block: every frame has at least its 4-byte header, so 104 at most.
constexpr size_t BLOCK_FRAMES = BLOCK_SIZE / 4 + 1;
// Window frames compared after a boundary: 24 to a block are frames of 17 bytes.
constexpr size_t WINDOW_FRAMES = KORVANE_SCAN_WINDOW_FRAMES;
// Trying every answer of n unsure frames over a quiet stretch of m frames costs 2^n x m tracker
// steps; past 8 unsure frames or 2^18 steps (about a millisecond) the run's own decoder decides,
// and the pump takes the rest, which costs no more than one thread would have.
constexpr int MAX_UNSURE = DOUBT ? 0 : 8;
constexpr uint64_t MAX_TRIAL_STEPS = 1 << 18;
// After a change of format or a gap between frames, and from a decoder's first frame on, its frames
// are only the run's own decoder's to give (untrusted) until what the format keeps from frame to
// frame has been rewritten by frames both read (doc/scan.md): layer III's bit reservoir filled
// to its cap from main data taken in since the change, then frames that synthesised to their end
// in a row, enough for 16 synthesis steps and a layer III granule: 3 of layer I, 2 of the others.
// Boundaries in a row at which the later decoder is not taken before the run's own decoder, if it
// is the one that would decode on, goes on as the pump: one may fall in a stretch of silence, two
// in a row mean input on which the decoders do not help (not MP3, say).
constexpr int HAND_OVER_AFTER_FAILURES = 2;
constexpr int32_t RESERVOIR_CAP_MPEG1 = 511, RESERVOIR_CAP_MPEG2 = 255;
constexpr int32_t rewritingFrames(int32_t layer) { return layer == 1 ? 3 : 2; }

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
  int32_t start : 18;        // where it begins in the input, from its block's start: a frame is
                             // handed out at most a few blocks after it began
  uint32_t size : 12;        // its bytes in the input: libmpg123 takes none over 3,460

  int64_t offset() const { return static_cast<int64_t>(block) * BLOCK_SIZE + start; }
};
static_assert(sizeof(Frame) == 12, "a frame record is three 32-bit words");
// Bytes a decoder may hold before a block for its frames to be recorded: libmpg123 holds a frame
// and what it reads ahead of it, a few KiB. Past this the stretch stops as if its list were full.
constexpr int64_t MAX_HELD_BYTES = 16384;
static_assert(PCM_CAPACITY < (1 << 13) && (MAX_HELD_BYTES + BLOCK_SIZE) / 4 + 1 < (1 << 13),
              "the record's fields hold them");
// The farthest before its block that a frame may begin and still be recorded where it lies.
constexpr int32_t MAX_LEAD = 1 << 17;

// Frames a list holds at most: a stretch with more is decoded on by the merge, a list at a time.
constexpr size_t FRAME_CAPACITY = KORVANE_SCAN_FRAME_STORAGE_BYTES / sizeof(Frame);
static_assert(FRAME_CAPACITY >= 2 * BLOCK_FRAMES, "a list takes at least two blocks' frames");
// Undecided frames held at most before the exact decoder decides them.
constexpr size_t MAX_PENDING = DOUBT ? 7 : FRAME_CAPACITY;
// Cuts decided and not yet made: when they fill up, the blocks before the deciding frame's are
// written first, which leaves at most the cuts of that one block.
constexpr size_t CUT_CAPACITY = 4 * BLOCK_FRAMES;

// What the decoders on either side of a boundary compare of a frame in the window after it.
struct WindowFacts {
  int32_t floor;       // loudnessFloor
  int32_t magnitudes;  // sum of its samples' magnitudes: at most 2,304 x 32,768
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
  // Whether the frames of one more block are sure to fit.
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

// Reads the input's blocks by position, 64 KiB at a time, for one decoder or the writer.
struct BlockReader {
  int fd = -1;
  int64_t firstBlock = 0;  // the block at buffer[0]
  int64_t bytes = 0;       // bytes in the buffer
  unsigned char* buffer = nullptr;

  // The block's length (BLOCK_SIZE, less for the last, 0 past the end); -1 when the read failed.
  int32_t read(int64_t block, const unsigned char** start) {
    if (block < firstBlock || (block - firstBlock) * BLOCK_SIZE >= bytes) {
      if (!fill(block)) return -1;
    }
    const int64_t offset = (block - firstBlock) * BLOCK_SIZE;
    *start = buffer + offset;
    const int64_t left = bytes - offset;
    return static_cast<int32_t>(left < BLOCK_SIZE ? (left < 0 ? 0 : left) : BLOCK_SIZE);
  }

  bool fill(int64_t block) {
    firstBlock = block;
    bytes = 0;
    const int64_t wanted = READ_BLOCKS * BLOCK_SIZE;
    while (bytes < wanted) {
      const ssize_t got = pread(fd, buffer + bytes, static_cast<size_t>(wanted - bytes),
                                static_cast<off_t>(block * BLOCK_SIZE + bytes));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      bytes += got;
    }
    return true;
  }
};

// Takes the reader's 64 KiB buffer.
bool openReader(BlockReader& reader, int fd) {
  reader.fd = fd;
  reader.firstBlock = 0;
  reader.bytes = 0;
  reader.buffer = static_cast<unsigned char*>(malloc(READ_BLOCKS * BLOCK_SIZE));
  return reader.buffer != nullptr;
}

// One stretch of the input and what a decoder made of it.
enum ChunkStage { CHUNK_FREE, CHUNK_QUEUED, CHUNK_RUNNING, CHUNK_DONE };
struct Chunk {
  int64_t index = 0;
  int64_t first = 0, end = 0;  // its own blocks; end is INT64_MAX for the last stretch
  int64_t until = 0;           // decoded up to here: end + WINDOW_BLOCKS
  FrameList frames;            // frames of the blocks from first on, in order
  // Compared facts of the frames of the window after first (head[i]: frames.items[i]) and of the
  // window after end (tail[i]: the i-th frame from end on); WINDOW_FRAMES each at most.
  WindowFacts* head = nullptr;
  WindowFacts* tail = nullptr;
  size_t headCount = 0, tailCount = 0;
  DecoderState decoder = {nullptr};
  int64_t fedFrom = 0;       // the first block its decoder was given: its offsets count from there
  bool ownsDecoder = false;  // false for the run's own decoder
  bool exact = false;        // its decoder is the run's own, which began at block 0
  int64_t decodedUntil = 0;  // the next block its decoder would take
  bool ended = false;        // the input ends at decodedUntil
  bool failed = false;       // no frames past decodedUntil: a read or the decoder failed
  bool lostDecoder = false;  // failed because its decoder did (DECODE_FAILED)
  bool full = false;         // stopped at decodedUntil: its frames would not have fitted
  int32_t format = 0;        // the format of its decoder's latest frame
  int64_t frameEnd = -1;     // where in the bytes fed to its decoder that frame ended
  int32_t firstFormat = 0;   // the format of the first frame its decoder found
  // Since the format changed or a gap came: bytes of layer III main data taken in (up to the
  // reservoir's cap), then frames that synthesised to their end in a row (up to 3).
  int32_t reservoir = 0, rewrites = 0;
  ChunkStage stage = CHUNK_FREE;
};

// Sums the magnitudes of a frame's samples.
int32_t magnitudeSum(const int16_t* samples, int32_t bytes) {
  int32_t sum = 0;
  for (int32_t i = 0; i < bytes / 2; ++i) sum += samples[i] < 0 ? -samples[i] : samples[i];
  return sum;
}

// Whether the frame's last 32 instants hold a sample other than 0 in every channel. libmpg123
// answers a frame that parses but does not decode (a forbidden bit allocation, side info it
// refuses) with zeros from where it gave up to the frame's end, and leaves its synthesis history
// and layer III overlap as the frame before left them: only a frame that sounded to its last
// synthesis step is known to have rewritten them.
bool endsSynthesised(const int16_t* samples, int32_t bytes, int32_t channels) {
  constexpr int32_t TAIL = 32;  // instants of one synthesis step
  const int32_t instants = bytes / 2 / channels;
  if (instants < TAIL) return false;
  for (int32_t channel = 0; channel < channels; ++channel) {
    bool sounds = false;
    for (int32_t i = instants - TAIL; i < instants && !sounds; ++i)
      sounds = samples[i * channels + channel] != 0;
    if (!sounds) return false;
  }
  return true;
}

// Counts what a frame rewrote of its decoder's state since the last change: layer III main data
// first, into the reservoir (no frame adds less than its bytes past the header, a CRC and the
// side information), then frames that synthesised to their end in a row. Frames that did not
// synthesise to their end start the row again until it is long enough.
void countRewrite(Chunk& chunk, const DecodedFrame& facts, bool synthesised) {
  const int32_t layer = FORMAT_LAYER(facts.format);
  if (chunk.rewrites >= rewritingFrames(layer)) return;
  if (!synthesised) {
    chunk.rewrites = 0;
    return;
  }
  const bool mpeg1 = ((facts.format >> 17) & 3) == 0;
  const bool mono = (facts.format & MONO_FORMAT) != 0;
  const int32_t cap = mpeg1 ? RESERVOIR_CAP_MPEG1 : RESERVOIR_CAP_MPEG2;
  if (layer == 3 && chunk.reservoir < cap) {
    const int32_t sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const int32_t added = facts.size - 4 - 2 - sideInfo;
    if (added > 0) chunk.reservoir += added;
    return;
  }
  ++chunk.rewrites;
}

// The most frames the decoder can hand out while it takes the next block: every frame has its
// 4-byte header, and lies within the bytes it holds and the block's. More than a list can hold
// when it cannot say.
size_t mostFramesOf(const DecoderState& decoder) {
  const int64_t held = HeldDecoderBytes(&decoder);
  if (held < 0 || held > MAX_HELD_BYTES) return FRAME_CAPACITY + 1;
  return static_cast<size_t>((held + BLOCK_SIZE) / 4 + 1);
}

// Feeds blocks [from, chunk.until) to the chunk's decoder and records the frames of blocks from
// chunk.first on. Stops early at the end of the input, on a failure, when told to stop, or before
// a block whose frames might not fit (full): the decoder holds some bytes, and the frames it can
// hand out while it takes the block lie within those and the block's.
void decodeInto(Chunk& chunk, BlockReader& reader, int64_t from, const std::atomic<bool>& stop,
                bool watchInterrupts) {
  int16_t pcm[PCM_CAPACITY / 2];
  unsigned char* pcmBytes = reinterpret_cast<unsigned char*>(pcm);
  for (int64_t block = from; block < chunk.until; ++block) {
    if (stop.load(std::memory_order_relaxed) || (watchInterrupts && pendingInterrupt() != 0)) {
      chunk.failed = true;
      return;
    }
    if (block >= chunk.first && !chunk.frames.hasRoomFor(mostFramesOf(chunk.decoder))) {
      chunk.full = true;
      return;
    }
    const unsigned char* bytes = nullptr;
    const int32_t length = reader.read(block, &bytes);
    if (length < 0) {
      chunk.failed = true;
      return;
    }
    if (length == 0) {
      chunk.ended = true;
      return;
    }
    int32_t frameBytes = 0;
    int32_t index = 0;
    int32_t result = decodeBuf(&chunk.decoder, bytes, length, pcmBytes, PCM_CAPACITY, &frameBytes);
    while (result == 0) {
      DecodedFrame facts = {0, 0, -2};
      (void)DescribeDecodedFrame(&chunk.decoder, &facts);
      if (facts.format != chunk.format || facts.format == 0 || facts.offset != chunk.frameEnd)
        chunk.reservoir = chunk.rewrites = 0;
      chunk.format = facts.format;
      const int32_t layer = FORMAT_LAYER(facts.format);
      const bool synthesised =
          endsSynthesised(pcm, frameBytes, (facts.format & MONO_FORMAT) != 0 ? 1 : 2);
      const bool rewritten = chunk.rewrites >= rewritingFrames(layer);
      chunk.frameEnd = facts.offset + facts.size;
      if (chunk.firstFormat == 0) chunk.firstFormat = facts.format;
      if (block >= chunk.first) {
        Frame frame;
        frame.block = block;
        frame.indexInBlock = static_cast<uint32_t>(index);
        frame.bytes = static_cast<uint32_t>(frameBytes);
        const int64_t lead = chunk.fedFrom * BLOCK_SIZE + facts.offset - block * BLOCK_SIZE;
        const bool placed =
            lead > -MAX_LEAD && lead < MAX_LEAD && facts.size >= 0 && facts.size < (1 << 12);
        frame.start = placed ? static_cast<int32_t>(lead) : 0;
        frame.size = placed ? static_cast<uint32_t>(facts.size) : 0;
        frame.layer = static_cast<uint32_t>(layer) & 3U;
        frame.synthesised = synthesised;
        const FrameLoudness loudness = frameLoudness(pcm, frameBytes);
        frame.quiet = loudness == PLAINLY_QUIET || loudness == BARELY_QUIET;
        // A sample off by 1 could turn the answer of a frame barely quiet or barely loud; only
        // the run's own decoder rounds exactly as the pump's.
        frame.untrusted = !chunk.exact && (!rewritten || (chunk.format & FREE_FORMAT) != 0);
        frame.unsure = !chunk.exact && (DOUBT || frame.untrusted || loudness == BARELY_QUIET ||
                                        loudness == BARELY_LOUD);
        // What the decoders on either side of a boundary compare; past WINDOW_FRAMES the window
        // cannot be compared, and its stretch is not taken.
        const bool head = block < chunk.first + WINDOW_BLOCKS && chunk.head != nullptr &&
                          chunk.headCount < WINDOW_FRAMES;
        const bool tail = chunk.tail != nullptr && block >= chunk.end &&
                          block < chunk.end + WINDOW_BLOCKS && chunk.tailCount < WINDOW_FRAMES;
        if (head || tail) {
          const WindowFacts fact = {loudnessFloor(pcm, frameBytes), magnitudeSum(pcm, frameBytes)};
          if (head) chunk.head[chunk.headCount++] = fact;
          if (tail) chunk.tail[chunk.tailCount++] = fact;
        }
        // There was room before the block for as many frames as it can give.
        if (!chunk.frames.push(frame)) {
          chunk.failed = true;
          return;
        }
      }
      ++index;
      countRewrite(chunk, facts, synthesised);
      result = decodeBuf(&chunk.decoder, nullptr, 0, pcmBytes, PCM_CAPACITY, &frameBytes);
    }
    // The frames it gave of this block before it failed stay: the pump acts on them too.
    if (result == DECODE_FAILED) {
      chunk.failed = chunk.lostDecoder = true;
      return;
    }
    chunk.decodedUntil = block + 1;
    if (length < BLOCK_SIZE) {
      chunk.ended = true;
      return;
    }
  }
}

// Whether two decoders gave the same frame: the same bytes of the input, handed out at the same
// place, of the same length. Frames of two chains of headers that interleave can agree in all
// but where they lie.
bool sameFrame(const Frame& a, const Frame& b) {
  return a.offset() == b.offset() && a.size == b.size && a.block == b.block &&
         a.indexInBlock == b.indexInBlock && a.bytes == b.bytes;
}

// The index of the list's first frame of the given block or a later one.
size_t firstFrameFrom(const FrameList& list, int64_t block) {
  size_t low = 0, high = list.count;
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (list.items[middle].block < block) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

class ParallelScan {
 public:
  ParallelScan(const char* inputName, int fd, DecoderState* first, int threads, int64_t blocks)
      : inputName_(inputName), fd_(fd), first_(first), workers_(threads), blocks_(blocks) {}

  // False when the scan could not start (no memory, no thread): nothing was read or written.
  bool start();
  RunStatus run();
  bool handedOver() const { return handedOver_; }
  int64_t resumeBlock() const { return resumeBlock_; }
  void finish();

 private:
  // The work queue.
  static void* workerMain(void* scan);
  void workerLoop(BlockReader& reader);
  void decodeChunk(Chunk& chunk, BlockReader& reader);
  bool waitFor(Chunk& chunk);
  bool takeMemory();
  void queue(int64_t index);
  void releaseChunk(Chunk& chunk);
  void refill(int64_t merging);

  // The merge.
  bool agree(const Chunk& before, const Chunk& after) const;
  bool continueInto(Chunk& before, Chunk& after);
  RunStatus decodeOn(Chunk& chunk);
  RunStatus take(const Chunk& chunk);
  RunStatus takeFrame(const Frame& frame);
  RunStatus settle(bool closedByLoud);
  RunStatus settleExactly();
  bool tryAnswers(uint32_t mask, bool closedByLoud, bool compare, PauseTracker& end);
  RunStatus decideFrame(const Frame& frame, bool quiet);
  RunStatus handOver(int64_t block);
  RunStatus decideExactly(int64_t firstBlock, int64_t until);
  RunStatus handOverStuck(Chunk& chunk);
  bool handOverAfter(Chunk& before, RunStatus& status);
  void decodeExactly(int64_t first, int64_t until, bool& ended, bool& failed);
  RunStatus write(int64_t before);
  RunStatus endOfInput(int64_t blocks, bool failed);

  const char* inputName_;
  int fd_;
  DecoderState* first_;
  int workers_;
  int64_t blocks_;  // blocks of the input when the run began
  int64_t chunkCount_ = 0;
  Chunk* chunks_ = nullptr;
  int slots_ = 0;
  pthread_t* threads_ = nullptr;
  BlockReader* readers_ = nullptr;  // one for each worker
  std::atomic<int> nextReader_{0};
  int started_ = 0;
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t queued_ = PTHREAD_COND_INITIALIZER, done_ = PTHREAD_COND_INITIALIZER;
  std::atomic<bool> stop_{false};
  int64_t queuedUntil_ = 0;   // the next stretch to hand out
  bool probation_ = false;    // the latest boundary found the decoders disagreeing
  int32_t streamFormat_ = 0;  // the format of the first frame of the input, once found
  // The decoder whose frames the run takes failed: the input fails where it stopped, with the
  // decoding failure's text instead of the read failure's.
  bool lostDecoder_ = false;

  // The merge's decoding (the exact decoder, and a stretch taken over from its predecessor).
  BlockReader reader_;
  bool exactParked_ = false;  // the run's own decoder waits at exactNext_ to decide frames
  int64_t exactNext_ = 0;

  // Deciding: the tracker, and frames held back while their answers are unsure.
  PauseTracker tracker_ = STARTING_PAUSE_TRACKER;
  int64_t decidedEnd_ = 0;
  int64_t decidedBlock_ = -1;  // the block that gave the last frame shown to the tracker  // where
                               // in the input the last frame shown to the tracker ended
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
  int failedInARow_ = 0;     // boundaries in a row at which the later decoder was not taken
  int64_t resumeBlock_ = 0;  // where the pump goes on
  bool gone_ = false;        // the input ended before a block that was read before: the run is over
};

// A worker takes no memory of its own: all it needs was taken before it started.
void* ParallelScan::workerMain(void* scan) {
  ParallelScan& self = *static_cast<ParallelScan*>(scan);
  self.workerLoop(self.readers_[self.nextReader_.fetch_add(1)]);
  return nullptr;
}

// Waits for stretches until told to stop: finish() wakes every waiting worker, and a running one
// sees stop_ before its next block.
void ParallelScan::workerLoop(BlockReader& reader) {
  pthread_mutex_lock(&lock_);
  while (!stop_.load()) {
    Chunk* next = nullptr;
    for (int i = 0; i < slots_; ++i) {
      Chunk& chunk = chunks_[i];
      if (chunk.stage == CHUNK_QUEUED && (next == nullptr || chunk.index < next->index))
        next = &chunk;
    }
    if (next == nullptr) {
      pthread_cond_wait(&queued_, &lock_);
      continue;
    }
    next->stage = CHUNK_RUNNING;
    pthread_mutex_unlock(&lock_);
    decodeChunk(*next, reader);
    pthread_mutex_lock(&lock_);
    next->stage = CHUNK_DONE;
    pthread_cond_broadcast(&done_);
  }
  pthread_mutex_unlock(&lock_);
}

void ParallelScan::decodeChunk(Chunk& chunk, BlockReader& reader) {
  int64_t from = 0;
  if (chunk.index == 0) {
    chunk.decoder = *first_;
    chunk.fedFrom = 0;
    chunk.ownsDecoder = false;
  } else {
    from = chunk.first > WARM_UP_BLOCKS ? chunk.first - WARM_UP_BLOCKS : 0;
    chunk.fedFrom = from;
    chunk.ownsDecoder = InitDecoder(&chunk.decoder) == 0;
    if (!chunk.ownsDecoder) {
      chunk.failed = true;
      return;
    }
  }
  // A decoder that began at the first block is in the state of the run's own.
  chunk.exact = from == 0;
  chunk.decodedUntil = from;
  decodeInto(chunk, reader, from, stop_, false);
}

void ParallelScan::queue(int64_t index) {
  if (index >= chunkCount_) return;
  Chunk& chunk = chunks_[index % slots_];
  chunk.index = index;
  chunk.first = index * CHUNK_BLOCKS;
  chunk.end = index + 1 == chunkCount_ ? INT64_MAX : chunk.first + CHUNK_BLOCKS;
  chunk.until = chunk.end == INT64_MAX ? INT64_MAX : chunk.end + WINDOW_BLOCKS;
  chunk.frames.count = chunk.headCount = chunk.tailCount = 0;
  chunk.decoder.handle = nullptr;
  chunk.ownsDecoder = chunk.exact = chunk.ended = chunk.failed = chunk.full = false;
  chunk.lostDecoder = false;
  chunk.decodedUntil = chunk.first;
  chunk.format = chunk.reservoir = chunk.rewrites = 0;
  chunk.frameEnd = -1;
  chunk.firstFormat = 0;
  pthread_mutex_lock(&lock_);
  chunk.stage = CHUNK_QUEUED;
  pthread_cond_signal(&queued_);
  pthread_mutex_unlock(&lock_);
}

// Gives the chunk's slot to the next stretch. Its decoder goes, unless it is the run's own, which
// waits where it stopped to decide unsure frames exactly.
void ParallelScan::releaseChunk(Chunk& chunk) {
  if (chunk.ownsDecoder) {
    (void)DeinitDecoder(&chunk.decoder);
  } else if (chunk.decoder.handle != nullptr && chunk.decoder.handle == first_->handle) {
    exactParked_ = true;
    exactNext_ = chunk.decodedUntil;
  }
  chunk.decoder.handle = nullptr;
  chunk.ownsDecoder = false;
  pthread_mutex_lock(&lock_);
  chunk.stage = CHUNK_FREE;
  pthread_mutex_unlock(&lock_);
}

// Hands out stretches ahead of the one being merged, as far as the slots go; only the next one
// while the decoders disagree, as on input that is not MP3, where the merge decodes every
// stretch again itself: the other threads' work would be lost and would only slow it down.
void ParallelScan::refill(int64_t merging) {
  const int64_t limit = merging + (probation_ ? 2 : slots_ - 1);
  while (queuedUntil_ < chunkCount_ && queuedUntil_ < limit) {
    pthread_mutex_lock(&lock_);
    const bool free = chunks_[queuedUntil_ % slots_].stage == CHUNK_FREE;
    pthread_mutex_unlock(&lock_);
    if (!free) return;
    queue(queuedUntil_++);
  }
}

// Waits for a chunk's frames, and for nothing else: false when an interrupt came meanwhile. The
// worker on it ends within the time of decoding the stretch's blocks (at most BLOCK_FRAMES frames
// each, and its reads); an interrupt is seen within 20 ms.
bool ParallelScan::waitFor(Chunk& chunk) {
  pthread_mutex_lock(&lock_);
  while (chunk.stage != CHUNK_DONE && pendingInterrupt() == 0) {
    // The handler cannot wake this wait: it looks at the note every 20 ms.
    constexpr long SECOND = 1000L * 1000 * 1000, STEP = 20L * 1000 * 1000;
    timespec until;
    (void)clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += STEP;
    if (until.tv_nsec >= SECOND) {
      until.tv_nsec -= SECOND;
      ++until.tv_sec;
    }
    (void)pthread_cond_timedwait(&done_, &lock_, &until);
  }
  const bool done = chunk.stage == CHUNK_DONE;
  pthread_mutex_unlock(&lock_);
  return done;
}

// Everything the scan will use, at its full capacity: the workers' reads, every stretch's frames
// and window facts, the merge's frames and cuts. Pages not yet touched cost no resident memory.
bool ParallelScan::takeMemory() {
  void* memory = calloc(static_cast<size_t>(slots_), sizeof(Chunk));
  if (memory == nullptr) return false;
  chunks_ = static_cast<Chunk*>(memory);
  for (int i = 0; i < slots_; ++i) new (&chunks_[i]) Chunk();
  for (int i = 0; i < slots_; ++i) {
    Chunk& chunk = chunks_[i];
    chunk.head = static_cast<WindowFacts*>(malloc(2 * WINDOW_FRAMES * sizeof(WindowFacts)));
    if (chunk.head == nullptr || !chunk.frames.allocate(FRAME_CAPACITY)) return false;
    chunk.tail = chunk.head + WINDOW_FRAMES;
  }
  threads_ = static_cast<pthread_t*>(calloc(static_cast<size_t>(workers_), sizeof(pthread_t)));
  readers_ = static_cast<BlockReader*>(calloc(static_cast<size_t>(workers_), sizeof(BlockReader)));
  if (threads_ == nullptr || readers_ == nullptr) return false;
  for (int i = 0; i < workers_; ++i)
    if (!openReader(readers_[i], fd_)) return false;
  cuts_ = static_cast<int64_t*>(malloc(CUT_CAPACITY * sizeof(int64_t)));
  return cuts_ != nullptr && openReader(reader_, fd_) && openReader(writer_, fd_) &&
         pending_.allocate(FRAME_CAPACITY) && trialCuts_.allocate(FRAME_CAPACITY) &&
         exactFrames_.allocate(FRAME_CAPACITY);
}

bool ParallelScan::start() {
  chunkCount_ = blocks_ / CHUNK_BLOCKS + 1;
  if (workers_ > chunkCount_) workers_ = static_cast<int>(chunkCount_);
  // One stretch for each worker, the one being merged and the one before it.
  slots_ = workers_ + 2;
  if (!takeMemory()) return false;
  refill(0);
  // The workers take no interrupts: the main thread, waiting or writing, sees them at once.
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  for (; started_ < workers_; ++started_)
    if (pthread_create(&threads_[started_], nullptr, workerMain, this) != 0) break;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started_ > 0;
}

void ParallelScan::finish() {
  pthread_mutex_lock(&lock_);
  stop_.store(true);
  pthread_cond_broadcast(&queued_);
  pthread_mutex_unlock(&lock_);
  // Each worker ends within one block's decoding of stop_.
  for (int i = 0; i < started_; ++i) pthread_join(threads_[i], nullptr);
  for (int i = 0; chunks_ != nullptr && i < slots_; ++i) {
    if (chunks_[i].ownsDecoder) (void)DeinitDecoder(&chunks_[i].decoder);
    chunks_[i].frames.release();
    free(chunks_[i].head);
  }
  for (int i = 0; readers_ != nullptr && i < workers_; ++i) free(readers_[i].buffer);
  free(readers_);
  free(chunks_);
  free(threads_);
  free(reader_.buffer);
  free(writer_.buffer);
  pending_.release();
  trialCuts_.release();
  exactFrames_.release();
  free(cuts_);
}

// Whether the later chunk's frames can be taken: in the window after the boundary, both decoders
// gave the same frames, of the same lengths, with samples that differ by at most 1 (as far as the
// loudness floor and the sum of magnitudes can tell), and enough of them to show that the later
// decoder has found its way into the stream.
bool ParallelScan::agree(const Chunk& before, const Chunk& after) const {
  if (before.failed || after.failed || after.full) return false;
  if (DOUBT) return true;
  // Both decoded the whole window, or both reached the end of the input at the same block in it.
  const int64_t windowEnd = after.first + WINDOW_BLOCKS;
  const bool bothThrough = before.decodedUntil >= windowEnd && after.decodedUntil >= windowEnd;
  const bool bothEnded = before.ended && after.ended && before.decodedUntil == after.decodedUntil;
  if (!bothThrough && !bothEnded) return false;
  const size_t from = firstFrameFrom(before.frames, after.first);
  const size_t count = firstFrameFrom(before.frames, windowEnd) - from;
  if (count < AGREE_FRAMES || firstFrameFrom(after.frames, windowEnd) != count) return false;
  // A window too crowded for its facts cannot be compared.
  if (count > before.tailCount || count > after.headCount) return false;
  for (size_t i = 0; i < count; ++i) {
    const Frame& a = before.frames.items[from + i];
    const Frame& b = after.frames.items[i];
    const WindowFacts& x = before.tail[i];
    const WindowFacts& y = after.head[i];
    const int64_t samples = a.bytes / 2;
    if (!sameFrame(a, b) || x.floor - y.floor > 1 || y.floor - x.floor > 1 ||
        x.magnitudes - y.magnitudes > samples || y.magnitudes - x.magnitudes > samples)
      return false;
  }
  // The later decoder's frames from the window's end on must be its own to give: it has rewritten
  // what its format keeps since it began.
  if (after.frames.items[count - 1].untrusted) return false;
  // Equal samples do not make equal states: a frame that decoded to zeros in both left each
  // decoder's synthesis history and overlap as they were, and the earlier decoder may still hold
  // sound that the later one never heard. The window must end in frames that both synthesised to
  // the end, enough of them to rewrite all that: 16 synthesis steps and a layer III granule, which
  // takes 3 frames of layer I (12 steps each) and 2 of layers II (36) and III (18 a granule).
  const size_t rewriting = before.frames.items[from + count - 1].layer == 1 ? 3 : 2;
  for (size_t i = count - rewriting; i < count; ++i)
    if (!before.frames.items[from + i].synthesised || !after.frames.items[i].synthesised)
      return false;
  return true;
}

// After agreement, the later chunk's frames in the window are the earlier chunk's: the same
// frames, with the answers of the decoder that has come further. False when they would not fit.
bool takeWindow(const Chunk& before, Chunk& after) {
  const int64_t windowEnd = after.first + WINDOW_BLOCKS;
  const size_t from = firstFrameFrom(before.frames, after.first);
  const size_t count = firstFrameFrom(before.frames, windowEnd) - from;
  const size_t replaced = firstFrameFrom(after.frames, windowEnd);
  const size_t kept = after.frames.count - replaced;
  if (count + kept > after.frames.capacity) return false;
  if (kept > 0)
    memmove(after.frames.items + count, after.frames.items + replaced, kept * sizeof(Frame));
  if (count > 0) memcpy(after.frames.items, before.frames.items + from, count * sizeof(Frame));
  after.frames.count = count + kept;
  return true;
}

// The later chunk is decoded again by the earlier chunk's decoder, which goes on from where it
// stopped: false when an interrupt came meanwhile.
bool ParallelScan::continueInto(Chunk& before, Chunk& after) {
  if (after.ownsDecoder) (void)DeinitDecoder(&after.decoder);
  after.frames.count = 0;
  // Its own decoder's failure goes with its frames.
  after.failed = after.full = after.lostDecoder = false;
  // Both lists hold as many: the frames from after.first on fit.
  for (size_t i = firstFrameFrom(before.frames, after.first); i < before.frames.count; ++i)
    (void)after.frames.push(before.frames.items[i]);
  memcpy(after.head, before.tail, before.tailCount * sizeof(WindowFacts));
  after.headCount = before.tailCount;
  after.tailCount = 0;
  after.decoder = before.decoder;
  after.fedFrom = before.fedFrom;
  after.ownsDecoder = before.ownsDecoder;
  before.decoder.handle = nullptr;
  before.ownsDecoder = false;
  after.exact = before.exact;
  after.format = before.format;
  after.frameEnd = before.frameEnd;
  after.firstFormat = before.firstFormat;
  after.reservoir = before.reservoir;
  after.rewrites = before.rewrites;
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
  Chunk* before = nullptr;
  for (int64_t index = 0;; ++index) {
    refill(index);
    Chunk& chunk = chunks_[index % slots_];
    if (!waitFor(chunk)) {
      status = STATUS_INTERRUPTED;
      break;
    }
    if (before != nullptr) {
      // After bytes that are no frame, libmpg123 takes only a frame that goes with the first one
      // it ever found: a decoder whose first frame was of another format than the input's first
      // resumes elsewhere, and cannot stand in for the run's own.
      const bool foreign = !chunk.exact && chunk.firstFormat != streamFormat_;
      const bool taken = !foreign && agree(*before, chunk) && takeWindow(*before, chunk);
      // The run's own decoder that would decode on is the pump's: the pump goes on with it.
      failedInARow_ = taken ? 0 : failedInARow_ + 1;
      if (failedInARow_ >= HAND_OVER_AFTER_FAILURES && handOverAfter(*before, status)) break;
      if (!taken && !continueInto(*before, chunk)) {
        status = STATUS_INTERRUPTED;
        break;
      }
      releaseChunk(*before);
      probation_ = !taken;
    }
    if (chunk.exact && streamFormat_ == 0) streamFormat_ = chunk.firstFormat;
    if (chunk.full) {
      status = decodeOn(chunk);
      if (status != STATUS_DONE || finished_) break;
    }
    status = take(chunk);
    if (status != STATUS_DONE || finished_) break;
    const int64_t stop = chunk.end < chunk.decodedUntil ? chunk.end : chunk.decodedUntil;
    if (chunk.failed && chunk.decodedUntil < chunk.end) {
      lostDecoder_ = chunk.lostDecoder;
      status = endOfInput(stop, true);
      break;
    }
    if (chunk.ended && chunk.decodedUntil <= chunk.end) {
      status = endOfInput(stop, false);
      break;
    }
    status = write(pending_.count > 0 ? pending_.items[0].block : chunk.end);
    if (status != STATUS_DONE || finished_) break;
    before = &chunk;
  }
  if (status == STATUS_INTERRUPTED) abandonPiece();
  return status;
}

// A stretch whose frames did not fit: the merge takes them a list at a time, its decoder going on
// from where it stopped. When the list is full of frames past the stretch's end, it stops there:
// the next stretch is then not taken but decoded on from that block, as one thread would.
RunStatus ParallelScan::decodeOn(Chunk& chunk) {
  const std::atomic<bool> never{false};
  while (chunk.full) {
    // Stopped with an empty list: the next block may give more frames than a list holds.
    if (chunk.frames.count == 0) return handOverStuck(chunk);
    chunk.full = false;
    const size_t own = firstFrameFrom(chunk.frames, chunk.end);
    if (own == 0) break;
    RunStatus status = take(chunk);
    if (status != STATUS_DONE || finished_) return status;
    const size_t kept = chunk.frames.count - own;
    memmove(chunk.frames.items, chunk.frames.items + own, kept * sizeof(Frame));
    chunk.frames.count = kept;
    // Later frames come from blocks from decodedUntil on, and cut there or later.
    const int64_t decided = chunk.decodedUntil < chunk.end ? chunk.decodedUntil : chunk.end;
    status = write(pending_.count > 0 ? pending_.items[0].block : decided);
    if (status != STATUS_DONE || finished_) return status;
    decodeInto(chunk, reader_, chunk.decodedUntil, never, true);
    if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
  }
  return STATUS_DONE;
}

// A stretch whose next block may give more frames than a whole list holds, all before it decided:
// the run's own decoder cuts on from there as the pump, this stretch's if it is that one.
RunStatus ParallelScan::handOverStuck(Chunk& chunk) {
  if (pending_.count > 0) return settleExactly();
  if (!chunk.exact) return decideExactly(decidedEnd_ / BLOCK_SIZE, chunk.decodedUntil);
  if (chunk.decoder.handle != first_->handle) {
    (void)DeinitDecoder(first_);
    *first_ = chunk.decoder;
    chunk.ownsDecoder = false;
  }
  return handOver(chunk.decodedUntil);
}

// Shows the merge the frames of the chunk's own blocks.
RunStatus ParallelScan::take(const Chunk& chunk) {
  for (size_t i = 0; i < chunk.frames.count && chunk.frames.items[i].block < chunk.end; ++i) {
    const RunStatus status = takeFrame(chunk.frames.items[i]);
    if (status != STATUS_DONE || finished_) return status;
  }
  return STATUS_DONE;
}

RunStatus ParallelScan::decideFrame(const Frame& frame, bool quiet) {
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
// stretch they belong to: only then can it be told whether their answers matter.
RunStatus ParallelScan::takeFrame(const Frame& frame) {
  if (pending_.count == 0) {
    if (!frame.unsure) return decideFrame(frame, frame.quiet);
    pendingStart_ = tracker_;
  }
  (void)pending_.push(frame);  // fewer than MAX_PENDING wait, and the list holds as many
  if (!frame.unsure && !frame.quiet) return settle(true);
  if (pending_.count >= MAX_PENDING) return settleExactly();
  return STATUS_DONE;
}

// Runs the tracker over the waiting frames from where it stood before them, the unsure frames
// answering as the mask says (bit i for the i-th unsure frame), and leaves its state in end.
// With compare, false as soon as a cut differs from the first trial's (trialCuts_); without, the
// trial's cuts are recorded there. A cut differs, too, when the state after the closing loud
// frame could meet a later run differently.
bool ParallelScan::tryAnswers(uint32_t mask, bool closedByLoud, bool compare, PauseTracker& end) {
  end = pendingStart_;
  size_t cuts = 0;
  uint32_t bit = 0;
  if (!compare) trialCuts_.count = 0;
  for (size_t i = 0; i < pending_.count; ++i) {
    const Frame& frame = pending_.items[i];
    bool quiet = frame.quiet;
    if (frame.unsure) quiet = ((mask >> bit++) & 1U) != 0;
    if (!stepPauseTracker(end, quiet, static_cast<int32_t>(frame.bytes), frame.block)) continue;
    if (compare) {
      if (cuts >= trialCuts_.count || trialCuts_.items[cuts].block != frame.block) return false;
    } else if (!trialCuts_.push(frame)) {
      return false;
    }
    ++cuts;
  }
  if (compare && cuts != trialCuts_.count) return false;
  // After a loud frame, a later run begins at its block or after: the run that cut last before it
  // can never be that later run, and is as good as none.
  if (closedByLoud && end.lastCutRunStart < pending_.items[pending_.count - 1].block)
    end.lastCutRunStart = -1;
  return true;
}

// Decides the waiting frames: when every answer of the unsure ones gives the same cuts and leaves
// the tracker to meet what follows the same way, those cuts; otherwise the exact decoder's.
RunStatus ParallelScan::settle(bool closedByLoud) {
  size_t unsure = 0;
  bool untrusted = false;
  for (size_t i = 0; i < pending_.count; ++i) {
    unsure += pending_.items[i].unsure ? 1 : 0;
    untrusted = untrusted || pending_.items[i].untrusted;
  }
  if (untrusted || unsure > MAX_UNSURE ||
      (static_cast<uint64_t>(pending_.count) << unsure) > MAX_TRIAL_STEPS)
    return settleExactly();
  PauseTracker first = STARTING_PAUSE_TRACKER;
  if (!tryAnswers(0, closedByLoud, false, first)) return settleExactly();
  for (uint32_t mask = 1; mask < (1U << unsure); ++mask) {
    PauseTracker other = STARTING_PAUSE_TRACKER;
    if (!tryAnswers(mask, closedByLoud, true, other) ||
        (closedByLoud && other.lastCutRunStart != first.lastCutRunStart))
      return settleExactly();
  }
  tracker_ = pendingStart_;
  for (size_t i = 0; i < pending_.count; ++i) {
    const Frame& frame = pending_.items[i];
    const RunStatus status = decideFrame(frame, frame.unsure ? false : frame.quiet);
    if (status != STATUS_DONE) return status;
  }
  // The answers chosen above (all loud) gave the same cuts as any other; the state is the one all
  // of them share.
  tracker_ = first;
  pending_.count = 0;
  return STATUS_DONE;
}

// The run's own decoder, which has decoded the input exactly as the pump's up to exactNext_, goes
// on to the last waiting frame and gives their answers. Should its frames not be the ones
// waiting, it is the one to believe: it decodes the rest of the input alone.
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
  // Past this point its frames are gone: not expected, as every frame before it came from it.
  const int64_t reach = kept > 0 ? exactFrames_.items[0].block : exactNext_;
  bool ended = false;
  bool failed = !exactParked_ || reach > firstBlock;
  const int64_t decidedBlock = decidedEnd_ / BLOCK_SIZE;  // where a frame after it can end
  if (!failed)
    decodeExactly(decidedBlock < firstBlock ? decidedBlock : firstBlock, until, ended, failed);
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
  return handOver(exactNext_);
}

// The run's own decoder takes the blocks from exactNext_ up to until, adding to exactFrames_ the
// frames of the blocks from first on; ended and failed say how it stopped.
void ParallelScan::decodeExactly(int64_t first, int64_t until, bool& ended, bool& failed) {
  Chunk exact;
  exact.decoder = *first_;
  exact.fedFrom = 0;
  exact.exact = true;
  exact.first = first;
  exact.end = exact.until = until;
  exact.frames = exactFrames_;
  exact.decodedUntil = exactNext_;
  const std::atomic<bool> never{false};
  decodeInto(exact, reader_, exactNext_, never, true);
  exactFrames_ = exact.frames;
  exact.frames.items = nullptr;  // exactFrames_'s storage, not the local chunk's
  exactNext_ = exact.decodedUntil;
  // Stopped with its list full, it has reached no end: its callers take the frames and go on.
  ended = exact.ended;
  failed = exact.failed;
  lostDecoder_ = exact.lostDecoder;
}

// Every frame of the blocks before block is decided: their pieces are written, the pump's tracker
// and decoder are left where one thread's would be there, and the pump cuts on from it. The
// decoders stop.
RunStatus ParallelScan::handOver(int64_t block) {
  stop_.store(true);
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
bool ParallelScan::handOverAfter(Chunk& before, RunStatus& status) {
  if (!before.exact || before.failed || before.ended || pending_.count > 0) return false;
  for (size_t i = firstFrameFrom(before.frames, before.end); i < before.frames.count; ++i) {
    status = decideFrame(before.frames.items[i], before.frames.items[i].quiet);
    if (status != STATUS_DONE || gone_) {
      finished_ = true;
      return true;
    }
  }
  // A decoder that began at block 0 is in the run's own decoder's state, but it may be another
  // one: the pump takes the one that stands where it goes on.
  if (before.decoder.handle != first_->handle) {
    (void)DeinitDecoder(first_);
    *first_ = before.decoder;
    before.ownsDecoder = false;
  }
  status = handOver(before.decodedUntil);
  return true;
}

// Writes the blocks before the given one into the pieces, cutting where decided. A block that is
// gone ends the input there, as the pump would meet its end: the last piece is closed, gone_ set,
// and every later call writes nothing.
RunStatus ParallelScan::write(int64_t before) {
  if (gone_) return STATUS_DONE;
  for (; written_ < before; ++written_) {
    if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
    while (cutNext_ < cutCount_ && cuts_[cutNext_] == written_) {
      ++cutNext_;
      if (!closePiece()) return STATUS_FILE_FAILED;
      // Interrupted at a cut: the piece just closed is whole, and no new one is begun.
      if (pendingInterrupt() != 0) return STATUS_INTERRUPTED;
      if (!openNextPiece()) return STATUS_FILE_FAILED;
    }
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
      stop_.store(true);
      return closePiece() ? STATUS_DONE : STATUS_FILE_FAILED;
    }
    if (!writeToPiece(bytes, static_cast<size_t>(length))) return STATUS_FILE_FAILED;
  }
  // The cuts made go; those left are of blocks not yet written.
  const size_t left = cutCount_ - cutNext_;
  if (cutNext_ > 0 && left > 0) memmove(cuts_, cuts_ + cutNext_, left * sizeof(int64_t));
  cutCount_ = left;
  cutNext_ = 0;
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
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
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
  struct stat facts;
  if (fstat(fileno(input), &facts) != 0 || !S_ISREG(facts.st_mode) ||
      facts.st_size / BLOCK_SIZE < MIN_BLOCKS || facts.st_size / BLOCK_SIZE > MAX_BLOCKS)
    return 1;
  // Asked last: it sets up a libmpg123 handle to see which synthesis it would use.
  if (ParallelDecoding == nullptr || DescribeDecodedFrame == nullptr ||
      HeldDecoderBytes == nullptr || ParallelDecoding() < 1)
    return 1;
  return threads;
}

ScanOutcome cutInParallel(FILE* input, const char* inputName, DecoderState* first, int threads) {
  ScanOutcome outcome = {ScanOutcome::NOT_STARTED, STATUS_DONE, 0};
  struct stat facts;
  if (fstat(fileno(input), &facts) != 0) return outcome;
  ParallelScan scan(inputName, fileno(input), first, threads,
                    (facts.st_size + BLOCK_SIZE - 1) / BLOCK_SIZE);
  if (scan.start()) {
    outcome.status = scan.run();
    outcome.kind = scan.handedOver() && outcome.status == STATUS_DONE ? ScanOutcome::HANDED_OVER
                                                                      : ScanOutcome::FINISHED;
    outcome.resumeBlock = scan.resumeBlock();
  }
  scan.finish();
  return outcome;
}

#endif
