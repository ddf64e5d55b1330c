#pragma once
#include <stddef.h>
#include <stdint.h>

#include "decoder/decoder.h"
#include "scan/block_reader.h"
#include "scan/stretch.h"

// The run's own decoder, which decodes the input exactly as the pump's would: it decodes the first
// stretch, and afterwards waits where it stopped (parked) to decide the frames that no later
// decoder can vouch for, or to decode a stretch in place of that stretch's decoder. It reads with
// the merge's reader.
class ExactDecoder {
 public:
  ExactDecoder(DecoderState* first, BlockReader& reader) : first_(first), reader_(reader) {}

  bool takeMemory(size_t frameCapacity) { return frames_.allocate(frameCapacity); }
  void release() { frames_.release(); }

  // Whether that decoder is the run's own.
  bool holds(const DecoderState& decoder) const {
    return decoder.handle != nullptr && decoder.handle == first_->handle;
  }
  // The stretch that held it goes: it waits where the stretch's decoding stopped.
  void park(const Stretch& stretch);
  // Puts it in the stretch's decoder's place, to decode the stretch on from where it waits.
  void takeOver(Stretch& stretch);
  // It failed: a fresh one takes its place, at the start of the input.
  void restart();
  // Goes on from where it waits to block until at least, for its frames from where the last frame
  // decided ended (decidedEnd) on, those of the blocks from firstBlock on mattering; ended and
  // failed say how it stopped, failed too when it stands past frames not decided.
  void goOn(int64_t firstBlock, int64_t until, int64_t decidedEnd, bool& ended, bool& failed);
  // How many of its frames kept begin before the offset.
  size_t framesBefore(int64_t offset) const;

  const FrameList& frames() const { return frames_; }
  int64_t next() const { return next_; }
  // It failed on the main thread, where the pump's would have.
  bool lost() const { return lostDecoder_; }

 private:
  void decode(int64_t first, int64_t until, bool& ended, bool& failed);

  DecoderState* first_;
  BlockReader& reader_;
  bool parked_ = false;  // it waits at next_ to decide frames
  int64_t next_ = 0;
  int64_t end_ = 0;  // where the last frame it gave ends in the input
  FrameList frames_;
  // The run's own decoder failed on the main thread, where the pump's would have: the input fails
  // where it stopped, with the decoding failure's text instead of the read failure's.
  bool lostDecoder_ = false;
};
