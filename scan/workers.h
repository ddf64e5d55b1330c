#pragma once

#if !defined(_WIN32)

#include <pthread.h>

#include <atomic>

#include "decoder/decoder.h"
#include "scan/block_reader.h"
#include "scan/stretch.h"

// The scan's threads: each takes the queued stretch of the lowest index and decodes it
// (decodeStretch) with a reader of its own. All their memory is taken by takeMemory before start;
// a worker allocates nothing. The stages of the stretches are read and written under the pool's
// lock only, through these functions.
class Workers {
 public:
  // Takes the threads' records and a reader for each on fd: false when there is no memory.
  bool takeMemory(int count, int fd);
  // Starts the threads over the given slots, runs being the run's own decoder for stretch 0. The
  // workers take no interrupts: the main thread, waiting or writing, sees them at once. False when
  // no thread started.
  bool start(Stretch* slots, int slotCount, const DecoderState* runs);
  // Hands the stretch, set up by the caller, to the next free worker.
  void queue(Stretch& stretch);
  bool isFree(const Stretch& stretch);
  // Waits for the stretch's frames, and for nothing else: false when an interrupt came meanwhile.
  // The worker on it ends within the time of decoding the stretch's blocks (at most BLOCK_FRAMES
  // frames each, and its reads); an interrupt is seen within 20 ms.
  bool waitFor(const Stretch& stretch);
  // Gives the stretch's slot back, for the next stretch to be queued there.
  void release(Stretch& stretch);
  // Tells the workers to stop: each sees it before its next block, and its stretch fails.
  void requestStop() { stop_.store(true); }
  // Stops the workers, waits for them (each ends within one block's decoding) and frees what
  // takeMemory took. Safe after a failed takeMemory or start.
  void finish();

 private:
  static void* threadMain(void* workers);
  void loop(BlockReader& reader);

  int count_ = 0;
  int started_ = 0;
  pthread_t* threads_ = nullptr;
  BlockReader* readers_ = nullptr;  // one for each worker
  std::atomic<int> nextReader_{0};
  Stretch* slots_ = nullptr;
  int slotCount_ = 0;
  const DecoderState* runs_ = nullptr;
  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t queued_ = PTHREAD_COND_INITIALIZER, done_ = PTHREAD_COND_INITIALIZER;
  std::atomic<bool> stop_{false};
};

#endif
