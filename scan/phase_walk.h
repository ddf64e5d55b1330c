#pragma once
#include <stdint.h>

#include "scan/block_reader.h"

// What a frame header says, as far as where the next frame begins and how many synthesis steps the
// frame makes when it decodes whole.
struct HeaderFacts {
  int32_t size;      // bytes of the frame, its header included
  int32_t steps;     // 12 layer I, 36 layer II and MPEG-1 layer III, 18 MPEG-2 and 2.5 layer III
  int32_t kind;      // version, layer and rate
  int32_t sideInfo;  // bytes of layer III side information (0 for layers I and II)
  int32_t mainData;  // bytes of layer III main data it adds to the reservoir (0 for I and II)
  int32_t cap;       // the layer III reservoir's cap: 511 MPEG-1, 255 MPEG-2 and 2.5
  int32_t mono;      // 1 for a single channel, 0 for two
};

// The header's facts when the 4 bytes are a header of a fixed bitrate that libmpg123 takes; size
// 0 when they are not (no sync, a reserved field, free format).
HeaderFacts readHeader(const unsigned char* bytes);

// Up to count bytes of the input from the offset on, through the reader: false when fewer are
// there.
bool bytesAt(BlockReader& reader, int64_t offset, unsigned char* out, int32_t count);
// libmpg123 takes a header whose sync, layer, bitrate and rate are not the reserved values; a
// reserved version reads as MPEG-2.5.
bool mayBeHeader(const unsigned char* bytes);
// Where libmpg123 would take a frame at or after offset, after at most PhaseWalk::MAX_JUNK bytes:
// the next header, or before the stream's first frame (started false) the next header followed
// by another of its kind. -1 when there is none.
int64_t findFrame(BlockReader& reader, int64_t offset, bool started);
// The bytes of the ID3v2 tag whose 10-byte header is given, its footer included.
int64_t id3v2Length(const unsigned char* header);
// The bytes of the ID3v2 tag at the offset (or once the stream has started, of an ID3v1 tag); 0
// when none begins there, -1 when the input could not be read.
int64_t tagLength(BlockReader& reader, int64_t offset, bool started);
// Moves the offset past such a tag when one begins there (overTag): false when unreadable.
bool stepOverTag(BlockReader& reader, int64_t& offset, bool started, bool& overTag);

// Foresees where the run's own decoder's synthesis phase will stand, from the frames' headers
// alone, so that a decoder started later can be put into that phase before the merge compares it:
// the decoder that began at the first block makes every frame's steps, except a first frame that
// holds an Info or Xing tag, which it skips. The foresight is a guess, right wherever every frame
// decodes whole, and costs only time when wrong: the merge takes a later decoder only where it
// sees its phase to be its predecessor's (doc/scan.md). Frames are followed from header to
// header, over ID3 tags, and found again after up to MAX_JUNK bytes of anything else as libmpg123
// finds them; past that, or at a free-format frame, the walk stops foreseeing.
// Around junk, the frames that meet it may decode only in part (a frame whose bytes the junk cut,
// frames after it that reach back into a reservoir emptied by the resync): there the walk measures
// instead of counting. A decoder of its own decodes from far enough before the junk that its
// reservoir holds what the run's own decoder's holds, is put into that decoder's phase, and
// decodes on until the frames after the junk decode whole again; its phase there is the run's own
// decoder's, since from the same reservoir and bytes both decode alike (doc/scan.md).
class PhaseWalk {
 public:
  static constexpr int64_t MAX_JUNK = 65536;
  // Bytes one measurement may decode; and all of them together at most 64 KiB and an eighth of
  // the input walked over, so that on input full of junk they cost little beside the decoding the
  // scan does anyway. Past that the walk stops.
  static constexpr int64_t MAX_MEASURED_BYTES = 65536;

  // The first frame that begins at or after `from` (a byte of the input), and the phase the run's
  // own decoder will be in after it. False when the walk cannot say. A position before one asked
  // for earlier is answered from the frames remembered; the walk reads ahead from where it stood
  // through the reader.
  bool anchorAt(BlockReader& reader, int64_t from, int64_t& offset, int32_t& phase);

  // A later first block for a decoder that must be in the run's own decoder's state at the
  // boundary (a byte of the input) than a fixed warm-up gives, from the frames just before it:
  // the block that holds the earliest of MARGIN_FRAMES frames, frames whose layer III main data
  // fill the reservoir, and 3 frames that rewrite overlap and history after it, all of one format
  // and each where the one before ends; with the first frame at or after that block, and the
  // phase after it, as anchorAt gives them. False when the frames walked over do not show it
  // (small frames, a gap, a change of format): the decoder begins at the fixed warm-up then.
  // Only time depends on it, never what is cut: the merge checks what the decoder shows.
  bool lateStart(BlockReader& reader, int64_t boundary, int64_t& block, int64_t& offset,
                 int32_t& phase);
  // Frames more than the reservoir and the rewrite need: a decoder's first frame may reach back
  // into main data it never had, and its first frames count only once one is whole.
  static constexpr int32_t MARGIN_FRAMES = 4;

 private:
  bool step(BlockReader& reader);
  // Measures the run's own decoder's phase across the junk that begins at junkAt: false when it
  // cannot.
  bool measureAcross(BlockReader& reader, int64_t junkAt);

  // The frames walked over since the stream began or the latest junk, the last RECENT of them.
  struct Walked {
    int64_t offset;
    int32_t size, mainData, cap, phaseAfter;
    int32_t format;  // kind and channels
  };
  // Walks on to the first frame at or after the byte, which becomes the furthest asked for: false
  // when the walk is lost first.
  bool walkTo(BlockReader& reader, int64_t to);
  // The first remembered frame at or after the byte, when the one before it is remembered too.
  bool rememberedAt(int64_t from, int64_t& offset, int32_t& phase) const;
  static constexpr int RECENT = 64;
  Walked recent_[RECENT] = {};
  int64_t walked_ = 0;         // frames in recent_'s run, the oldest dropped
  int32_t runStartPhase_ = 1;  // the run's own decoder's phase before the run's first frame
  void remember(const Walked& frame) { recent_[walked_++ % RECENT] = frame; }
  int64_t measuredBytes_ = 0;

  bool lost_ = false;
  bool started_ = false;
  int64_t next_ = 0;    // where the next frame's header should be
  int64_t frame_ = -1;  // the last frame walked over
  int64_t asked_ = 0;   // the furthest byte asked for: frame_ is the first frame from there on
  int32_t phase_ = 1;   // the run's own decoder's phase after it: 1 in a new decoder
};
