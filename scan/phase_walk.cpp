#include "scan/phase_walk.h"

#if !defined(_WIN32)

#include <string.h>

HeaderFacts readHeader(const unsigned char* b) {
  HeaderFacts facts = {0, 0, 0, 0};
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
  if (layer == 3) facts.sideInfo = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  facts.kind = version << 4 | layer << 2 | rateIndex;
  return facts;
}

bool PhaseWalk::bytesAt(BlockReader& reader, int64_t offset, unsigned char* out, int32_t count) {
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

// libmpg123 takes a header whose sync, layer, bitrate and rate are not the reserved values; a
// reserved version reads as MPEG-2.5.
static bool mayBeHeader(const unsigned char* b) {
  return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && ((b[1] >> 1) & 3) != 0 && (b[2] >> 4) != 15 &&
         ((b[2] >> 2) & 3) != 3;
}

int64_t PhaseWalk::findFrame(BlockReader& reader, int64_t offset) {
  for (int64_t at = offset; at <= offset + MAX_JUNK; ++at) {
    unsigned char header[4];
    if (!bytesAt(reader, at, header, 4)) return -1;
    if (!mayBeHeader(header)) continue;
    if (started_) return at;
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

// Walks over one frame, a tag, or junk up to the next frame.
bool PhaseWalk::step(BlockReader& reader) {
  unsigned char header[10];
  if (!bytesAt(reader, next_, header, 4)) return false;
  if (memcmp(header, "ID3", 3) == 0) {
    // An ID3v2 tag: 10 bytes, its size in four 7-bit bytes, and 10 more when it has a footer.
    if (!bytesAt(reader, next_, header, 10)) return false;
    const int64_t size = int64_t{header[6] & 0x7F} << 21 | int64_t{header[7] & 0x7F} << 14 |
                         int64_t{header[8] & 0x7F} << 7 | int64_t{header[9] & 0x7F};
    next_ += 10 + size + ((header[5] & 0x10) != 0 ? 10 : 0);
    return true;
  }
  if (started_ && memcmp(header, "TAG", 3) == 0) {
    next_ += 128;  // an ID3v1 tag
    return true;
  }
  const int64_t found = started_ && mayBeHeader(header) ? next_ : findFrame(reader, next_);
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
  return true;
}

bool PhaseWalk::anchorAt(BlockReader& reader, int64_t from, int64_t& offset, int32_t& phase) {
  while (!lost_ && frame_ < from) lost_ = !step(reader);
  if (lost_ || frame_ < from) return false;
  offset = frame_;
  phase = phase_;
  return true;
}

#endif
