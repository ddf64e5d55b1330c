#include "scan/stretch.h"

#include <string.h>

#include "driver/interrupt.h"
#include "pause/silence.h"
#include "scan/admission.h"
#include "scan/decoder_calls.h"
#include "scan/phase_walk.h"

static bool isMpeg1(int32_t format) { return ((format >> 17) & 3) == 0; }

int32_t synthesisSteps(int32_t format) {
  const int32_t layer = FORMAT_LAYER(format);
  return layer == 1 ? 12 : layer == 2 || isMpeg1(format) ? 36 : 18;
}

int32_t magnitudeSum(const int16_t* samples, int32_t bytes) {
  int32_t sum = 0;
  for (int32_t i = 0; i < bytes / 2; ++i) sum += samples[i] < 0 ? -samples[i] : samples[i];
  return sum;
}

// libmpg123 answers a frame that parses but does not decode (a forbidden bit allocation, side info
// it refuses) with zeros from where it gave up to the frame's end, and leaves its synthesis history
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

uint8_t partsOf(int32_t format) {
  const bool mono = (format & MONO_FORMAT) != 0;
  const uint8_t history = mono ? HISTORY_1 : HISTORY_1 | HISTORY_2;
  if (FORMAT_LAYER(format) != 3) return history;
  return history | RESERVOIR_COUNT | (mono ? OVERLAP_1 : OVERLAP_1 | OVERLAP_2);
}

PastWindowFrame followPastWindow(PastWindow& past, int32_t format, bool changed, bool follows,
                                 bool synthesised, int32_t reachesBack, int32_t mainData) {
  // A free-format frame's size is guessed, by each decoder its own way; after one, or after a
  // gap once a size is kept, the other decoder may have read a frame where this one found none.
  const bool freeFormat = (format & FREE_FORMAT) != 0;
  if (freeFormat) past.sawFreeFormat = true;
  if (freeFormat || (!follows && past.sawFreeFormat)) past.parted = true;
  if (format == 0) past.parted = true;  // a frame the decoder could not describe
  if (changed) {
    const uint8_t missing = partsOf(format) & ~past.shown;
    if ((missing & RESERVOIR_COUNT) != 0 && !past.countPending) {
      past.countPending = true;
      past.sinceChange = 0;
    }
    const uint8_t woken = missing & ~RESERVOIR_COUNT & ~past.waking;
    for (int bit = 1; bit < 5; ++bit)
      if ((woken & (1 << bit)) != 0) past.wakingRewrites[bit] = 0;
    past.waking |= woken;
  }
  const bool layer3 = FORMAT_LAYER(format) == 3;
  if (past.countPending && layer3 && !past.parted) {
    // Reaching back no further than the main data since the change, it reads the same bytes in
    // both, whatever their counts: neither is below what it reaches for.
    if (reachesBack < 0 || reachesBack > past.sinceChange) {
      past.parted = true;
    } else {
      past.sinceChange += mainData;
      // Shown only up to the largest reach of any later frame: MPEG-1's 511 bytes, even in an
      // MPEG-2 stream (its frames reach back 255 at most, a later MPEG-1 frame further).
      if (past.sinceChange >= RESERVOIR_CAP_MPEG1) {
        past.shown |= RESERVOIR_COUNT;
        past.countPending = false;
      }
    }
  }
  // Its own samples came from the parts as they were: unsure until the frame after the rewrite.
  // Only a frame that uses a part rewrites it: a layer I or II frame, or a mono one, leaves layer
  // III's overlap, or the second channel, as they were.
  const bool waking = past.waking != 0;
  const uint8_t used = past.waking & partsOf(format);
  for (int bit = 1; bit < 5; ++bit) {
    if ((used & (1 << bit)) == 0) continue;
    int32_t& rewrites = past.wakingRewrites[bit];
    rewrites = synthesised ? rewrites + 1 : 0;
    if (rewrites >= rewritingFrames(FORMAT_LAYER(format))) {
      past.shown |= static_cast<uint8_t>(1 << bit);
      past.waking &= static_cast<uint8_t>(~(1 << bit));
    }
  }
  return {past.parted || waking, past.parted};
}

static const FrameOracle* oracle_ = nullptr;
void setFrameOracle(const FrameOracle* oracle) { oracle_ = oracle; }
const FrameOracle* frameOracle() { return oracle_; }

bool reachesPastGenuine(ReservoirBytes& bytes, const ReservoirReach& frame) {
  // The bytes in front of its buffer that are genuine, while it does not copy past them.
  int32_t untouched = 0;
  int32_t* leadIn = &untouched;
  if (bytes.tracked) {
    leadIn = &bytes.leadIn[bytes.next];
    bytes.next ^= 1;
  }
  if (!frame.layer3) {
    bytes.genuine = frame.bodyBytes + *leadIn;
    bytes.count = frame.countAfter;
    return false;
  }
  // The most it copied: no more than the count before it, which a resync between the two frames
  // may have set to 0. The least: that, unless a resync may have come, which leaves the count
  // after the frame at what the frame alone adds (or 0, had its side information not fitted).
  const int32_t reach = frame.reachesBack < 0 ? bytes.count : frame.reachesBack;
  const int32_t most = reach < bytes.count ? reach : bytes.count;
  const int32_t added = frame.bodyBytes - frame.sideInfo;
  const int32_t alone = added < 0 ? 0 : added < frame.cap ? added : frame.cap;
  const bool mayHaveResynced =
      !frame.follows && (frame.countAfter == 0 || frame.countAfter == alone);
  const int32_t least = mayHaveResynced ? 0 : most;
  const bool past = most > bytes.genuine;
  // Had it copied nothing, its buffer would hold its body and, in front, what was there.
  const int32_t uncopied = frame.bodyBytes + *leadIn;
  if (past) {
    // Of what it copied, only the end, up to the genuine bytes, is certain; in front of it, what
    // it copied may differ.
    const int32_t certain = least < bytes.genuine ? least : bytes.genuine;
    bytes.genuine = added + certain;
    if (!frame.copied && uncopied < bytes.genuine) bytes.genuine = uncopied;
    *leadIn = bytes.genuine > frame.bodyBytes ? bytes.genuine - frame.bodyBytes : 0;
  } else if (frame.copied) {
    // Its copy lands in front of its main data, over its side information first, then in front of
    // the buffer; further in front, what was genuine there stays.
    if (least - frame.sideInfo > *leadIn) *leadIn = least - frame.sideInfo;
    bytes.genuine = frame.bodyBytes + *leadIn;
  } else {
    bytes.genuine = uncopied;  // copied or not, what was in front stays genuine
  }
  bytes.count = frame.countAfter;
  return past;
}

// Bytes of a layer III frame's side information, a CRC not counted.
static int32_t sideInfoOf(int32_t format) {
  const bool mono = (format & MONO_FORMAT) != 0;
  return isMpeg1(format) ? (mono ? 17 : 32) : (mono ? 9 : 17);
}
// Bytes of main data a layer III frame adds to the reservoir: its size less its header, a CRC and
// the side information (no frame adds less).
static int32_t mainDataOf(const DecodedFrame& facts) {
  const int32_t added = facts.size - 4 - 2 - sideInfoOf(facts.format);
  return added > 0 ? added : 0;
}

// How far back into earlier frames' main data a layer III frame at the offset reaches
// (main_data_begin); -1 when it cannot be read. From the reader's buffer when it holds the bytes,
// as it does for all but frames that began before its latest read.
static int32_t reachOf(const BlockReader& reader, int64_t offset, bool& crc) {
  unsigned char copied[8];
  const unsigned char* bytes = copied;
  const int64_t inBuffer = offset - reader.firstBlock * BLOCK_SIZE;
  if (inBuffer >= 0 && inBuffer + 8 <= reader.bytes) {
    bytes = reader.buffer + inBuffer;
  } else if (readAt(reader.fd, copied, static_cast<int32_t>(sizeof copied), offset) < 8) {
    return -1;
  }
  if (bytes[0] != 0xFF || (bytes[1] & 0xE0) != 0xE0) return -1;
  crc = (bytes[1] & 1) == 0;
  const int32_t at = crc ? 6 : 4;  // after a CRC when there is one
  const bool mpeg1 = ((bytes[1] >> 3) & 3) == 3;
  return mpeg1 ? (bytes[at] << 1 | bytes[at + 1] >> 7) : bytes[at];
}

// Layer III main data first, into the reservoir (no frame adds less than its bytes past the header,
// a CRC and the side information), then frames that synthesised to their end in a row. Frames that
// did not synthesise to their end start the row again until it is long enough. The reservoir up to
// MPEG-1's cap whatever the version: a count of MPEG-2's 255 serves every MPEG-2 frame, but two
// such counts may still differ for a later MPEG-1 frame, which reaches back up to 511.
static void countRewriting(int32_t& reservoir, int32_t& inARow, const DecodedFrame& facts,
                           bool synthesised) {
  if (!synthesised) {
    inARow = 0;
  } else if (FORMAT_LAYER(facts.format) == 3 && reservoir < RESERVOIR_CAP_MPEG1) {
    reservoir += mainDataOf(facts);
  } else {
    ++inARow;
  }
}

void countRewrite(Stretch& stretch, const DecodedFrame& facts, bool synthesised) {
  if (stretch.rewrites < rewritingFrames(FORMAT_LAYER(facts.format)))
    countRewriting(stretch.reservoir, stretch.rewrites, facts, synthesised);
}

void proveWindow(WindowProof& proof, const DecodedFrame& facts, bool restarts, bool synthesised) {
  ++proof.frames;
  if (restarts) proof.reservoir = proof.inARow = 0;
  proof.layer = FORMAT_LAYER(facts.format);
  countRewriting(proof.reservoir, proof.inARow, facts, synthesised);
}

bool windowProven(const WindowProof& proof, const ScanShape& shape) {
  return static_cast<size_t>(proof.frames) >= shape.agreeFrames && proof.layer != 0 &&
         proof.inARow >= rewritingFrames(proof.layer);
}

static bool reservoirFull(const Stretch& stretch, int32_t format) {
  if (FORMAT_LAYER(format) != 3) return true;
  return stretch.reservoir >= (isMpeg1(format) ? RESERVOIR_CAP_MPEG1 : RESERVOIR_CAP_MPEG2);
}

// The most frames the decoder can hand out while it takes the block: every frame has its 4-byte
// header, and lies within the bytes it holds and the block's. More than a list can hold when it
// cannot say. libmpg123 skips an ID3v2 tag in one piece, holding all of it until the last byte
// comes (a cover picture, say): a decoder holding more than MAX_HELD_BYTES that begin with a tag
// not yet whole is taken to be waiting for it, and to hand out only frames past its end (pastTag).
// Should it hand out more, the stretch counts its decoder lost, and none of the block's frames.
static size_t mostFramesOf(const Stretch& stretch, const BlockReader& reader, int64_t block,
                           bool& pastTag) {
  pastTag = false;
  const size_t never = stretch.frames.capacity + 1;
  const int64_t held = decoderCalls().heldDecoderBytes(&stretch.decoder);
  if (held < 0) return never;
  if (held <= MAX_HELD_BYTES) return static_cast<size_t>((held + BLOCK_SIZE) / 4 + 1);
  if (stretch.heldBoundOnly) return never;
  const int64_t given = block * BLOCK_SIZE;  // it was given every byte before the block
  unsigned char header[10];
  if (readAt(reader.fd, header, 10, given - held) != 10 || memcmp(header, "ID3", 3) != 0 ||
      header[3] == 0xFF || header[4] == 0xFF ||
      ((header[6] | header[7] | header[8] | header[9]) & 0x80) != 0)
    return never;
  const int64_t tagEnd = given - held + id3v2Length(header);
  if (tagEnd <= given) return never;
  pastTag = true;
  const int64_t after = (block + 1) * BLOCK_SIZE - tagEnd;
  return after > 0 ? static_cast<size_t>(after / 4 + 1) : 0;
}

void decodeInto(Stretch& stretch, BlockReader& reader, int64_t from, const std::atomic<bool>& stop,
                bool watchInterrupts) {
  const ScanShape& shape = scanShape();
  int16_t pcm[PCM_CAPACITY / 2];
  unsigned char* pcmBytes = reinterpret_cast<unsigned char*>(pcm);
  for (int64_t block = from; block < stretch.until && block < stretch.tailEnd; ++block) {
    if (stop.load(std::memory_order_relaxed) || stretch.dropped.load(std::memory_order_relaxed) ||
        (watchInterrupts && pendingInterrupt() != 0)) {
      stretch.failed = true;
      return;
    }
    bool pastTag = false;
    const size_t mostFrames = mostFramesOf(stretch, reader, block, pastTag);
    if (block >= stretch.first && !stretch.frames.hasRoomFor(mostFrames)) {
      stretch.full = true;
      return;
    }
    const unsigned char* bytes = nullptr;
    const int32_t length = reader.read(block, &bytes);
    if (length < 0) {
      stretch.failed = true;
      return;
    }
    if (length == 0) {
      stretch.ended = true;
      return;
    }
    int32_t frameBytes = 0;
    int32_t index = 0;
    int32_t result =
        decodeBuf(&stretch.decoder, bytes, length, pcmBytes, PCM_CAPACITY, &frameBytes);
    while (result == 0) {
      DecodedFrame facts = {0, 0, -2};
      (void)decoderCalls().describeDecodedFrame(&stretch.decoder, &facts);
      const bool follows = facts.offset == stretch.frameEnd;
      const bool changed = facts.format != stretch.format;
      // Up to the window's end a decoder finds its way into the stream: a change of format or a
      // gap (which empties the reservoir) starts the count of what it has rewritten again. Past
      // it, its frames count only with its decoder in the run's own decoder's state, and
      // followPastWindow says which.
      const bool pastWindow = block >= stretch.headEnd;
      const bool restarts = changed || facts.format == 0 || !follows;
      if (restarts) {
        stretch.reservoir = stretch.rewrites = 0;
        stretch.phaseSet = false;
      }
      if (stretch.fedFrom * BLOCK_SIZE + facts.offset == stretch.anchorOffset)
        stretch.foreseen = stretch.anchorPhase;
      else if (stretch.foreseen >= 0 && follows && facts.format != 0)
        stretch.foreseen = (stretch.foreseen - synthesisSteps(facts.format)) & 15;
      else
        stretch.foreseen = -1;
      stretch.format = facts.format;
      const int32_t layer = FORMAT_LAYER(facts.format);
      // A frame that moved its decoder's phase by all its steps ran every synthesis step, silent
      // or not; one that sounds to its end did too.
      const int32_t phase = decoderCalls().decoderPhase(&stretch.decoder);
      const bool everyStep = facts.format != 0 && stretch.phase >= 0 && phase >= 0 &&
                             ((stretch.phase - phase) & 15) == (synthesisSteps(facts.format) & 15);
      // No frame makes a multiple of 16 steps but none: a phase that moved ran a step.
      const bool stepped = stretch.phase >= 0 && phase >= 0 && stretch.phase != phase;
      stretch.phase = phase;
      const bool synthesised =
          everyStep || endsSynthesised(pcm, frameBytes, (facts.format & MONO_FORMAT) != 0 ? 1 : 2);
      const bool freeFormat = (facts.format & FREE_FORMAT) != 0;
      // A later decoder's frame that may have read bytes another decoder holds otherwise: it, and
      // what it leaves, are not the run's own decoder's to vouch for.
      bool pastGenuine = false;
      int32_t reach = 0;
      DecoderKept kept = {0, 0, 0, -1};
      bool described = false;
      if (!stretch.exact) {
        described = facts.format != 0 && facts.size > 4 &&
                    decoderCalls().describeDecoderKept(&stretch.decoder, &kept) == 0;
        bool crc = false;
        if (layer == 3) reach = reachOf(reader, stretch.fedFrom * BLOCK_SIZE + facts.offset, crc);
        // From the boundary on its frames are compared with, or taken for, the run's own decoder's.
        if (block >= stretch.first && !stretch.reservoirBytes.tracked) {
          stretch.reservoirBytes.tracked = true;
          stretch.reservoirBytes.leadIn[0] = stretch.reservoirBytes.leadIn[1] = 0;
        }
        const ReservoirReach reaching = {
            layer == 3,
            follows,
            facts.size - 4,
            sideInfoOf(facts.format) + (crc ? 2 : 0),
            reach,
            kept.reservoir,
            isMpeg1(facts.format) ? RESERVOIR_CAP_MPEG1 : RESERVOIR_CAP_MPEG2,
            stepped};
        pastGenuine = !described || reachesPastGenuine(stretch.reservoirBytes, reaching);
        if (!described) stretch.reservoirBytes = ReservoirBytes();
      }
      PastWindowFrame state = {false, false};
      if (stretch.exact) {
        stretch.past.shown = ALL_PARTS;
      } else if (!pastWindow) {
        // Taken after this frame, the decoder is in the run's own decoder's state for the parts
        // of this format, as far as it can vouch for it.
        if (pastGenuine) stretch.reservoir = stretch.rewrites = 0;
        const bool rewritten = stretch.rewrites >= rewritingFrames(layer);
        stretch.past.sawFreeFormat = stretch.past.sawFreeFormat || freeFormat;
        // The reservoir count is shown whatever the format: the merge compares it after the
        // window's last frame (unless it doubts every frame), and layers I and II leave it.
        const uint8_t count = shape.doubt ? 0 : RESERVOIR_COUNT;
        stretch.past.shown = rewritten && !freeFormat ? partsOf(facts.format) | count : 0;
        state.untrusted = !rewritten || freeFormat;
      } else {
        if (pastGenuine) stretch.past.parted = true;
        state = followPastWindow(stretch.past, facts.format, changed, follows, synthesised, reach,
                                 layer == 3 ? mainDataOf(facts) : 0);
      }
      stretch.frameEnd = facts.offset + facts.size;
      if (block >= stretch.first) {
        Frame frame;
        frame.block = block;
        frame.indexInBlock = static_cast<uint32_t>(index);
        frame.bytes = static_cast<uint32_t>(frameBytes);
        const int64_t lead = stretch.fedFrom * BLOCK_SIZE + facts.offset - block * BLOCK_SIZE;
        const bool placed =
            lead > -MAX_LEAD && lead < MAX_LEAD && facts.size >= 0 && facts.size < (1 << 12);
        if (pastTag && (!placed || static_cast<size_t>(index) >= mostFrames)) {
          // More than it was taken to hold: none of the block's frames count.
          stretch.failed = stretch.lostDecoder = true;
          return;
        }
        frame.start = placed ? static_cast<int32_t>(lead) : 0;
        frame.size = placed ? static_cast<uint32_t>(facts.size) : 0;
        frame.layer = static_cast<uint32_t>(layer) & 3U;
        frame.synthesised = synthesised;
        const FrameLoudness loudness = frameLoudness(pcm, frameBytes);
        frame.quiet = loudness == PLAINLY_QUIET || loudness == BARELY_QUIET;
        frame.untrusted = state.untrusted;
        frame.unsure = !stretch.exact && (shape.doubt || state.unsure || state.untrusted);
        frame.freeFormat = freeFormat;
        frame.afterGap = !stretch.exact && pastWindow && !follows;
        frame.fromLater = !stretch.exact;
        frame.differs =
            oracle_ != nullptr && !stretch.exact &&
            !oracle_->matches(stretch.fedFrom * BLOCK_SIZE + facts.offset, pcm, frameBytes);
        // What the decoders on either side of a boundary compare; past windowFrames the window
        // cannot be compared, and its stretch is not taken.
        const bool head = block < stretch.headEnd && stretch.head != nullptr &&
                          stretch.headCount < shape.windowFrames;
        const bool tail = stretch.tail != nullptr && block >= stretch.end &&
                          block < stretch.end + shape.windowBlocks &&
                          stretch.tailCount < shape.windowFrames;
        if (head || tail) {
          const WindowFacts fact = {loudnessFloor(pcm, frameBytes), magnitudeSum(pcm, frameBytes),
                                    phase};
          if (head) stretch.head[stretch.headCount++] = fact;
          if (tail) stretch.tail[stretch.tailCount++] = fact;
          // And what the decoder keeps besides, after the latest of them: unknown when it cannot
          // say (previousSize -1), which no comparison takes.
          if (stretch.exact)
            described = decoderCalls().describeDecoderKept(&stretch.decoder, &kept) == 0;
          if (!described) kept.previousSize = -1;
          if (head) {
            stretch.headKept = kept;
            stretch.headShift = stretch.phaseSet ? stretch.shiftUsed : -1;
          }
          if (tail) stretch.tailKept = kept;
        }
        // There was room before the block for as many frames as it can give.
        if (!stretch.frames.push(frame)) {
          stretch.failed = true;
          return;
        }
      }
      ++index;
      countRewrite(stretch, facts, synthesised);
      if (stretch.provingHead && block >= stretch.first)
        proveWindow(stretch.headProof, facts, restarts, synthesised);
      if (block >= stretch.end) proveWindow(stretch.tailProof, facts, restarts, synthesised);
      // A decoder of its own, its reservoir full, takes the phase foreseen for the run's own
      // decoder, and its history is rewritten from there. Only after a frame that is not its own
      // to give (the count of rewriting frames starts again there, so the next ones are not
      // either), and never past the window: a frame that may count, and those after it, must
      // come from the state it was recorded in.
      if (stretch.ownsDecoder && !stretch.exact && !stretch.phaseSet && stretch.foreseen >= 0 &&
          !pastWindow && state.untrusted && reservoirFull(stretch, facts.format)) {
        stretch.phaseSet = true;
        // Put off by what the merge has learnt the foresight to miss by since the stretch was
        // handed out (a frame that stopped part of the way, which headers cannot show).
        const int32_t shift = stretch.phaseShift != nullptr ? stretch.phaseShift->load() : 0;
        const int32_t phase = (stretch.foreseen + shift) & 15;
        if (decoderCalls().setDecoderPhase(&stretch.decoder, phase) == 0) {
          stretch.rewrites = 0;
          stretch.phase = phase;
          stretch.shiftUsed = shift;
        }
      }
      result = decodeBuf(&stretch.decoder, nullptr, 0, pcmBytes, PCM_CAPACITY, &frameBytes);
    }
    // The frames it gave of this block before it failed stay: the pump acts on them too.
    if (result == DECODE_FAILED) {
      stretch.failed = stretch.lostDecoder = true;
      return;
    }
    stretch.decodedUntil = block + 1;
    if (length < BLOCK_SIZE) {
      stretch.ended = true;
      return;
    }
    // A window that has shown what the merge compares ends with this block: the decoder on the
    // other side of the boundary counts the same frames alike.
    const bool headProven =
        stretch.provingHead && block >= stretch.first && windowProven(stretch.headProof, shape);
    if (headProven) {
      stretch.provingHead = false;
      stretch.headEnd = block + 1;
    }
    if (block >= stretch.end && windowProven(stretch.tailProof, shape)) {
      stretch.tailEnd = block + 1;
      return;
    }
    if (headProven && stretch.toHeadEnd) return;
  }
}

void decodeStretch(Stretch& stretch, BlockReader& reader, const DecoderState& runs,
                   const std::atomic<bool>& stop, void (*windowed)(Stretch&, void*),
                   void* context) {
  // Where its decoder begins was chosen when it was queued: block 0 for the first stretch.
  int64_t from = stretch.fedFrom;
  if (stretch.index == 0) {
    stretch.decoder = runs;
    stretch.ownsDecoder = false;
  } else {
    stretch.ownsDecoder = InitDecoder(&stretch.decoder) == 0;
    if (!stretch.ownsDecoder) {
      stretch.failed = true;
      return;
    }
  }
  // A decoder that began at the first block is in the state of the run's own.
  stretch.exact = from == 0;
  stretch.decodedUntil = from;
  // Through the window first: the merge may tell from it alone that it will not take the stretch.
  // A later decoder's window ends where its frames have shown its state, or at the shape's end.
  const int64_t windowEnd = stretch.first + scanShape().windowBlocks;
  const int64_t until = stretch.until;
  stretch.headEnd = windowEnd;
  stretch.provingHead = stretch.index > 0;
  if (stretch.index > 0 && windowEnd < until) {
    stretch.until = windowEnd;
    stretch.toHeadEnd = true;
    decodeInto(stretch, reader, from, stop, false);
    stretch.until = until;
    stretch.toHeadEnd = stretch.provingHead = false;
    if (stretch.failed || stretch.ended || stretch.full || stretch.decodedUntil < stretch.headEnd)
      return;
    windowed(stretch, context);
    from = stretch.decodedUntil;
  }
  decodeInto(stretch, reader, from, stop, false);
}

bool continueInto(Stretch& before, Stretch& after, BlockReader& reader) {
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
  decodeInto(after, reader, after.decodedUntil, never, true);
  return pendingInterrupt() == 0;
}
