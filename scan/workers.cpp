#include "scan/workers.h"

#if !defined(_WIN32)

#include <signal.h>
#include <stdlib.h>
#include <time.h>

#include "driver/interrupt.h"

bool Workers::takeMemory(int count, int fd) {
  threads_ = static_cast<pthread_t*>(calloc(static_cast<size_t>(count), sizeof(pthread_t)));
  readers_ = static_cast<BlockReader*>(calloc(static_cast<size_t>(count), sizeof(BlockReader)));
  if (threads_ == nullptr || readers_ == nullptr) return false;
  count_ = count;
  for (int i = 0; i < count; ++i)
    if (!openReader(readers_[i], fd)) return false;
  return true;
}

bool Workers::start(Stretch* slots, int slotCount, const DecoderState* runs) {
  slots_ = slots;
  slotCount_ = slotCount;
  runs_ = runs;
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  for (; started_ < count_; ++started_)
    if (pthread_create(&threads_[started_], nullptr, threadMain, this) != 0) break;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return started_ > 0;
}

// A worker takes no memory of its own: all it needs was taken before it started.
void* Workers::threadMain(void* workers) {
  Workers& self = *static_cast<Workers*>(workers);
  self.loop(self.readers_[self.nextReader_.fetch_add(1)]);
  return nullptr;
}

// Waits for stretches until told to stop: finish() wakes every waiting worker, and a running one
// sees stop_ before its next block.
void Workers::loop(BlockReader& reader) {
  pthread_mutex_lock(&lock_);
  while (!stop_.load()) {
    Stretch* next = nullptr;
    for (int i = 0; i < slotCount_; ++i) {
      Stretch& stretch = slots_[i];
      if (stretch.stage == STRETCH_QUEUED && (next == nullptr || stretch.index < next->index))
        next = &stretch;
    }
    if (next == nullptr) {
      pthread_cond_wait(&queued_, &lock_);
      continue;
    }
    next->stage = STRETCH_RUNNING;
    pthread_mutex_unlock(&lock_);
    decodeStretch(*next, reader, *runs_, stop_);
    pthread_mutex_lock(&lock_);
    next->stage = STRETCH_DONE;
    pthread_cond_broadcast(&done_);
  }
  pthread_mutex_unlock(&lock_);
}

void Workers::queue(Stretch& stretch) {
  pthread_mutex_lock(&lock_);
  stretch.stage = STRETCH_QUEUED;
  pthread_cond_signal(&queued_);
  pthread_mutex_unlock(&lock_);
}

bool Workers::isFree(const Stretch& stretch) {
  pthread_mutex_lock(&lock_);
  const bool free = stretch.stage == STRETCH_FREE;
  pthread_mutex_unlock(&lock_);
  return free;
}

bool Workers::waitFor(const Stretch& stretch) {
  pthread_mutex_lock(&lock_);
  while (stretch.stage != STRETCH_DONE && pendingInterrupt() == 0) {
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
  const bool done = stretch.stage == STRETCH_DONE;
  pthread_mutex_unlock(&lock_);
  return done;
}

void Workers::release(Stretch& stretch) {
  pthread_mutex_lock(&lock_);
  stretch.stage = STRETCH_FREE;
  pthread_mutex_unlock(&lock_);
}

void Workers::finish() {
  pthread_mutex_lock(&lock_);
  stop_.store(true);
  pthread_cond_broadcast(&queued_);
  pthread_mutex_unlock(&lock_);
  for (int i = 0; i < started_; ++i) pthread_join(threads_[i], nullptr);
  for (int i = 0; readers_ != nullptr && i < count_; ++i) free(readers_[i].buffer);
  free(readers_);
  free(threads_);
  readers_ = nullptr;
  threads_ = nullptr;
  started_ = count_ = 0;
}

#endif
