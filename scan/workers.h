#pragma once

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#include <semaphore.h>
#endif

#include <atomic>

#include "decoder/decoder.h"
#include "driver/interrupt.h"
#include "scan/block_reader.h"
#include "scan/stretch.h"

// The scan's threads: each takes the queued stretch of the lowest index and decodes it
// (decodeStretch) with a reader of its own. All their memory is taken by takeMemory before start;
// a worker allocates nothing. The stages of the stretches are read and written under the pool's
// lock only, through these functions.
class Workers {
 public:
  // Takes the threads' records, a reader for each on fd and what the main thread waits on: false
  // when there is none.
  bool takeMemory(int count, int fd);
  // Starts the threads over the given slots, runs being the run's own decoder for stretch 0. The
  // workers take no interrupts (on Windows none comes to them: the console's handler runs on a
  // thread of its own): the main thread, waiting or writing, sees them at once. False when no
  // thread started.
  bool start(Stretch* slots, int slotCount, const DecoderState* runs);
  // Hands the stretch, set up by the caller, to the next free worker.
  void queue(Stretch& stretch);
  bool isFree(const Stretch& stretch);
  // Waits for the stretch's frames, and for nothing else: false when an interrupt came meanwhile.
  // The worker on it ends within the time of decoding the stretch's blocks (at most BLOCK_FRAMES
  // frames each, and its reads); an interrupt wakes the wait at once.
  bool waitFor(const Stretch& stretch);
  // Waits until the stretch is WINDOWED or DONE, which it returns, or until an interrupt comes
  // (STRETCH_RUNNING).
  StretchStage waitForWindow(const Stretch& stretch);
  // Gives the stretch's slot back, for the next stretch to be queued there.
  void release(Stretch& stretch);
  // Tells the workers to stop: each sees it before its next block, and its stretch fails.
  void requestStop() { stop_.store(true); }
  // Stops the workers, waits for them (each ends within one block's decoding) and frees what
  // takeMemory took. Safe after a failed takeMemory or start.
  void finish();

 private:
#if defined(_WIN32)
  using Thread = HANDLE;
  using Lock = SRWLOCK;
  using Condition = CONDITION_VARIABLE;
  static unsigned __stdcall threadMain(void* workers);
#else
  using Thread = pthread_t;
  using Lock = pthread_mutex_t;
  using Condition = pthread_cond_t;
  static void* threadMain(void* workers);
#endif
  void loop(BlockReader& reader);
  static void windowed(Stretch& stretch, void* workers);
  // The pool's lock, and the condition the workers wait on for stretches: wait gives it up while
  // it waits.
  void lock();
  void unlock();
  static void wakeOne(Condition& condition);
  static void wakeAll(Condition& condition);
  void wait(Condition& condition);
  // The main thread waits on a count of news: a stretch that changed its stage, or an interrupt
  // (the handler adds one). Called without the lock; a wait may end with nothing new.
  bool openNews();
  void closeNews();
  static void addNews(void* workers);
  void waitForNews();
  // Waits, without the lock held, until the stretch's stage is DONE (or WINDOWED too, when
  // windowEnough) or an interrupt came: returns the stage it saw last.
  StretchStage await(const Stretch& stretch, bool windowEnough);

  int count_ = 0;
  int started_ = 0;
  Thread* threads_ = nullptr;
  BlockReader* readers_ = nullptr;  // one for each worker
  std::atomic<int> nextReader_{0};
  Stretch* slots_ = nullptr;
  int slotCount_ = 0;
  const DecoderState* runs_ = nullptr;
#if defined(_WIN32)
  Lock lock_ = SRWLOCK_INIT;
  Condition queued_ = CONDITION_VARIABLE_INIT;
  HANDLE news_ = nullptr;
#else
  Lock lock_ = PTHREAD_MUTEX_INITIALIZER;
  Condition queued_ = PTHREAD_COND_INITIALIZER;
  sem_t news_;
  bool newsOpen_ = false;
#endif
  const InterruptWaker waker_ = {addNews, this};
  std::atomic<bool> stop_{false};
};
