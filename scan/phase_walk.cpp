#include "scan/phase_walk.h"

#include <string.h>

#include "scan/decoder_calls.h"
#include "scan/stretch.h"

HeaderFacts readHeader(const unsigned char* b) {
  HeaderFacts facts = {0, 0, 0, 0, 0, 0, 0};
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return facts;
  // 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1; libmpg123 reads the reserved 1 as MPEG-2.5.
  const int32_t version = ((b[1] >> 3) & 3) == 1 ? 0 : (b[1] >> 3) & 3;
  const int32_t layer = 4 - ((b[1] >> 1) & 3);
  const int32_t bitrateIndex = b[2] >> 4;
  const int32_t rateIndex = (b[2] >> 2) & 3;
  if (layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return facts;
  static const int32_t BITRATES[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 II, III
  };
  static const int32_t RATES[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int32_t rate = RATES[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const int32_t bitrate = BITRATES[mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4)][bitrateIndex] * 1000;
  const int32_t padding = (b[2] >> 1) & 1;
  const bool mono = (b[3] >> 6) == 3;
  facts.mono = mono ? 1 : 0;
  if (layer == 1) {
    facts.size = (12 * bitrate / rate + padding) * 4;
    facts.steps = 12;
  } else if (layer == 2 || mpeg1) {
    facts.size = 144 * bitrate / rate + padding;
    facts.steps = 36;
  } else {
    facts.size = 72 * bitrate / rate + padding;
    facts.steps = 18;
  }
  if (layer == 3) {
    facts.sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    const int32_t crc = (b[1] & 1) == 0 ? 2 : 0;
    const int32_t mainData = facts.size - 4 - crc - facts.sideInfo;
    facts.mainData = mainData > 0 ? mainData : 0;
    facts.cap = mpeg1 ? 511 : 255;
  }
  facts.kind = version << 4 | layer << 2 | rateIndex;
  return facts;
}

bool bytesAt(BlockReader& reader, int64_t offset, unsigned char* out, int32_t count) {
  while (count > 0) {
    const unsigned char* block = nullptr;
    const int32_t length = reader.read(offset / BLOCK_SIZE, &block);
    const int32_t at = static_cast<int32_t>(offset % BLOCK_SIZE);
    if (length <= at) return false;
    const int32_t taken = length - at < count ? length - at : count;
    memcpy(out, block + at, static_cast<size_t>(taken));
    out += taken;
    offset += taken;
    count -= taken;
  }
  return true;
}

bool mayBeHeader(const unsigned char* b) {
  return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) != 0 && (b[2] >> 4) != 15 &&
         ((b[2] >> 2) & 3) != 3;
}

int64_t findFrame(BlockReader& reader, int64_t offset, bool started) {
  for (int64_t at = offset; at <= offset + PhaseWalk::MAX_JUNK; ++at) {
    unsigned char header[4];
    if (!bytesAt(reader, at, header, 4)) return -1;
    if (!mayBeHeader(header)) continue;
    if (started) return at;
    // Before the first frame, a header counts only when another of its kind follows it.
    const HeaderFacts facts = readHeader(header);
    unsigned char next[4];
    if (facts.size == 0) continue;
    if (!bytesAt(reader, at + facts.size, next, 4)) return -1;
    const HeaderFacts following = readHeader(next);
    if (following.size != 0 && following.kind == facts.kind) return at;
  }
  return -1;
}

int64_t id3v2Length(const unsigned char* header) {
  // 10 bytes, its size in four 7-bit bytes, and 10 more when it has a footer.
  const int64_t size = int64_t{header[6] & 0x7F} << 21 | int64_t{header[7] & 0x7F} << 14 |
                       int64_t{header[8] & 0x7F} << 7 | int64_t{header[9] & 0x7F};
  return 10 + size + ((header[5] & 0x10) != 0 ? 10 : 0);
}

int64_t tagLength(BlockReader& reader, int64_t offset, bool started) {
  unsigned char header[10];
  if (!bytesAt(reader, offset, header, 4)) return -1;
  if (memcmp(header, "ID3", 3) == 0)
    return bytesAt(reader, offset, header, 10) ? id3v2Length(header) : -1;
  return started && memcmp(header, "TAG", 3) == 0 ? 128 : 0;  // an ID3v1 tag
}

bool stepOverTag(BlockReader& reader, int64_t& offset, bool started, bool& overTag) {
  const int64_t tag = tagLength(reader, offset, started);
  overTag = tag > 0;
  if (overTag) offset += tag;
  return tag >= 0;
}

// Walks over one frame, a tag, or junk up to the next frame.
bool PhaseWalk::step(BlockReader& reader) {
  bool overTag = false;
  if (!stepOverTag(reader, next_, started_, overTag)) return false;
  if (overTag) return true;
  unsigned char header[4];
  if (!bytesAt(reader, next_, header, 4)) return false;
  const int64_t found =
      started_ && mayBeHeader(header) ? next_ : findFrame(reader, next_, started_);
  if (found != next_ && started_) return measureAcross(reader, next_);
  if (found != next_) {
    next_ = found;
    return found >= 0;
  }
  if (!bytesAt(reader, next_, header, 4)) return false;
  const HeaderFacts facts = readHeader(header);
  if (facts.size == 0) return false;  // free format: its frames' size is not in the header
  if (!started_) {
    started_ = true;
    // An Info or Xing tag in a first layer III frame: zeros after the header's 2 bytes up to
    // where the side information would end, then the tag's name. The decoder skips that frame.
    unsigned char body[4 + 32 + 4];
    const int32_t tagAt = 4 + facts.sideInfo;
    if (facts.sideInfo != 0 && facts.size >= tagAt + 8 && bytesAt(reader, next_, body, tagAt + 4)) {
      bool zeros = true;
      for (int32_t i = 6; i < tagAt; ++i) zeros = zeros && body[i] == 0;
      if (zeros && (memcmp(body + tagAt, "Info", 4) == 0 || memcmp(body + tagAt, "Xing", 4) == 0)) {
        next_ += facts.size;
        return true;
      }
    }
  }
  frame_ = next_;
  phase_ = (phase_ - facts.steps) & 15;
  next_ += facts.size;
  remember({frame_, facts.size, facts.mainData, facts.cap, phase_, facts.kind | facts.mono << 8});
  return true;
}

bool PhaseWalk::measureAcross(BlockReader& reader, int64_t junkAt) {
  const int64_t budget = MAX_MEASURED_BYTES + junkAt / 8 - measuredBytes_;
  if (budget <= 0) return false;
  // The frames it decodes from (first), and the one after which it is put into the run's own
  // decoder's phase (set): the last before the frame the junk follows whose main data, from
  // first on, fill the reservoir. Or, when the run of frames since the stream began or the
  // latest junk is all remembered and holds less, the run's first frame, before which both
  // decoders' reservoirs were empty: then it takes the phase before it.
  const int64_t oldest = walked_ > RECENT ? walked_ - RECENT : 0;
  const int64_t last = walked_ - 1;
  if (last - oldest < 1) return false;  // its first frame is found only with another after it
  int64_t first = -1;
  int32_t data = 0;
  for (int64_t i = last - 1; i >= oldest && first < 0; --i) {
    data += recent_[i % RECENT].mainData;
    if (data >= recent_[(last - 1) % RECENT].cap) first = i;
  }
  const bool fromEmpty = first < 0;
  if (fromEmpty && oldest > 0) return false;
  if (fromEmpty) first = 0;
  const Walked start = recent_[first % RECENT];
  int64_t set = first;
  for (int32_t filled = start.mainData; filled < recent_[set % RECENT].cap && set < last - 1;)
    filled += recent_[++set % RECENT].mainData;
  const Walked setAt = recent_[set % RECENT];
  const int32_t phaseBefore = first > 0 ? recent_[(first - 1) % RECENT].phaseAfter : runStartPhase_;

  DecoderState decoder = {nullptr};
  if (InitDecoder(&decoder) != 0) return false;
  bool measured = false,
       failed = fromEmpty && decoderCalls().setDecoderPhase(&decoder, phaseBefore) != 0;
  bool pastJunk = false;
  int32_t sinceJunk = 0, lastPhase = -1;
  int64_t expected = start.offset;  // where its frames lie, up to the junk
  unsigned char block[BLOCK_SIZE];
  unsigned char pcm[4608];
  int64_t fed = 0;
  for (; !measured && !failed && fed < MAX_MEASURED_BYTES && fed < budget; fed += BLOCK_SIZE) {
    int32_t length = BLOCK_SIZE;
    while (length > 0 && !bytesAt(reader, start.offset + fed, block, length)) --length;
    if (length == 0) break;  // the input ends first
    const unsigned char* input = block;
    int32_t bytes = 0, given = length;
    while (!measured && !failed &&
           decodeBuf(&decoder, input, given, pcm, sizeof pcm, &bytes) == 0) {
      input = nullptr;
      given = 0;
      DecodedFrame facts = {0, 0, -1};
      unsigned char header[4];
      failed = decoderCalls().describeDecodedFrame(&decoder, &facts) != 0 ||
               !bytesAt(reader, start.offset + facts.offset, header, 4);
      if (failed) break;
      const int64_t at = start.offset + facts.offset;
      const HeaderFacts frame = readHeader(header);
      const int32_t phase = decoderCalls().decoderPhase(&decoder);
      const int32_t phaseBeforeIt = lastPhase;
      lastPhase = phase;
      if (!pastJunk && at < junkAt) {
        // Up to the junk its frames are the walk's.
        failed = at != expected || frame.size == 0;
        expected = at + frame.size;
        if (!failed && at == setAt.offset && !fromEmpty)
          failed = decoderCalls().setDecoderPhase(&decoder, setAt.phaseAfter) != 0;
        continue;
      }
      if (!pastJunk || at != expected) {
        // The frames after the junk, or after more junk that it met, begin a new run, from the
        // phase before the first of them.
        pastJunk = true;
        walked_ = 0;
        sinceJunk = 0;
        runStartPhase_ = phaseBeforeIt;
      }
      failed = frame.size == 0 || phase < 0 || runStartPhase_ < 0;
      if (failed) break;
      expected = at + frame.size;
      remember({at, frame.size, frame.mainData, frame.cap, phase, frame.kind | frame.mono << 8});
      sinceJunk += frame.mainData;
      if (sinceJunk >= frame.cap && walked_ >= 2) {
        // From here the frames decode whole again, as the walk counts them.
        measured = true;
        frame_ = at;
        phase_ = phase;
        next_ = at + frame.size;
      }
    }
  }
  (void)DeinitDecoder(&decoder);
  measuredBytes_ += fed;
  return measured;
}

bool PhaseWalk::rememberedAt(int64_t from, int64_t& offset, int32_t& phase) const {
  const int64_t oldest = walked_ > RECENT ? walked_ - RECENT : 0;
  for (int64_t i = walked_ - 1; i > oldest; --i) {
    const Walked& frame = recent_[i % RECENT];
    if (recent_[(i - 1) % RECENT].offset >= from) continue;
    if (frame.offset < from) return false;
    offset = frame.offset;
    phase = frame.phaseAfter;
    return true;
  }
  return false;
}

bool PhaseWalk::walkTo(BlockReader& reader, int64_t to) {
  asked_ = to;
  while (!lost_ && frame_ < to) lost_ = !step(reader);
  return !lost_ && frame_ >= to;
}

bool PhaseWalk::anchorAt(BlockReader& reader, int64_t from, int64_t& offset, int32_t& phase) {
  // A later decoder's warm-up may reach back past a boundary that lateStart walked to.
  if (from < asked_) return !lost_ && rememberedAt(from, offset, phase);
  if (!walkTo(reader, from)) return false;
  offset = frame_;
  phase = phase_;
  return true;
}

bool PhaseWalk::lateStart(BlockReader& reader, int64_t boundary, int64_t& block, int64_t& offset,
                          int32_t& phase) {
  if (boundary < asked_ || !walkTo(reader, boundary)) return false;
  // Back from the last frame that ends before the boundary: the frames that rewrite, then those
  // whose main data fill the reservoir, then the margin.
  const int64_t oldest = walked_ > RECENT ? walked_ - RECENT : 0;
  int64_t at = walked_ - 1;
  while (at >= oldest && recent_[at % RECENT].offset + recent_[at % RECENT].size > boundary) --at;
  if (at < oldest) return false;
  const int32_t format = recent_[at % RECENT].format;
  int32_t rewriting = 0, data = 0, margin = 0;
  for (;; --at) {
    if (at < oldest) return false;
    const Walked& frame = recent_[at % RECENT];
    const Walked& after = recent_[(at + 1) % RECENT];
    if (frame.format != format || (rewriting > 0 && frame.offset + frame.size != after.offset))
      return false;
    if (rewriting < 3)
      ++rewriting;
    else if (data < frame.cap)
      data += frame.mainData;
    else if (++margin == MARGIN_FRAMES)
      break;
  }
  const int64_t first = recent_[at % RECENT].offset;
  block = first / BLOCK_SIZE;
  return rememberedAt(block * BLOCK_SIZE, offset, phase);
}
