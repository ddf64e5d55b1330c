#include "scan/workers.h"

#include <stdlib.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <signal.h>
#include <time.h>
#endif

#include "driver/interrupt.h"

bool Workers::takeMemory(int count, int fd) {
  threads_ = static_cast<Thread*>(calloc(static_cast<size_t>(count), sizeof(Thread)));
  readers_ = static_cast<BlockReader*>(calloc(static_cast<size_t>(count), sizeof(BlockReader)));
  if (threads_ == nullptr || readers_ == nullptr) return false;
  count_ = count;
  for (int i = 0; i < count; ++i)
    if (!openReader(readers_[i], fd)) return false;
  return true;
}

#if defined(_WIN32)

// Windows hands a console's Ctrl-C and closing to a thread of the console's own (driver/
// interrupt.cpp): the workers need not keep out of its way. _beginthreadex, not CreateThread, so
// that the C library's per-thread data is set up for them.
bool Workers::start(Stretch* slots, int slotCount, const DecoderState* runs) {
  slots_ = slots;
  slotCount_ = slotCount;
  runs_ = runs;
  for (; started_ < count_; ++started_) {
    const uintptr_t thread = _beginthreadex(nullptr, 0, threadMain, this, 0, nullptr);
    if (thread == 0) break;
    threads_[started_] = reinterpret_cast<HANDLE>(thread);
  }
  return started_ > 0;
}

unsigned __stdcall Workers::threadMain(void* workers) {
  Workers& self = *static_cast<Workers*>(workers);
  self.loop(self.readers_[self.nextReader_.fetch_add(1)]);
  return 0;
}

void Workers::lock() { AcquireSRWLockExclusive(&lock_); }
void Workers::unlock() { ReleaseSRWLockExclusive(&lock_); }
void Workers::wakeOne(Condition& condition) { WakeConditionVariable(&condition); }
void Workers::wakeAll(Condition& condition) { WakeAllConditionVariable(&condition); }
void Workers::wait(Condition& condition) {
  (void)SleepConditionVariableSRW(&condition, &lock_, INFINITE, 0);
}
void Workers::waitAWhile(Condition& condition) {
  (void)SleepConditionVariableSRW(&condition, &lock_, 20, 0);
}

#else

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

void Workers::lock() { pthread_mutex_lock(&lock_); }
void Workers::unlock() { pthread_mutex_unlock(&lock_); }
void Workers::wakeOne(Condition& condition) { pthread_cond_signal(&condition); }
void Workers::wakeAll(Condition& condition) { pthread_cond_broadcast(&condition); }
void Workers::wait(Condition& condition) { pthread_cond_wait(&condition, &lock_); }
void Workers::waitAWhile(Condition& condition) {
  constexpr long SECOND = 1000L * 1000 * 1000, STEP = 20L * 1000 * 1000;
  timespec until;
  (void)clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += STEP;
  if (until.tv_nsec >= SECOND) {
    until.tv_nsec -= SECOND;
    ++until.tv_sec;
  }
  (void)pthread_cond_timedwait(&condition, &lock_, &until);
}

#endif

// Waits for stretches until told to stop: finish() wakes every waiting worker, and a running one
// sees stop_ before its next block.
void Workers::loop(BlockReader& reader) {
  lock();
  while (!stop_.load()) {
    Stretch* next = nullptr;
    for (int i = 0; i < slotCount_; ++i) {
      Stretch& stretch = slots_[i];
      if (stretch.stage == STRETCH_QUEUED && (next == nullptr || stretch.index < next->index))
        next = &stretch;
    }
    if (next == nullptr) {
      wait(queued_);
      continue;
    }
    next->stage = STRETCH_RUNNING;
    unlock();
    decodeStretch(*next, reader, *runs_, stop_);
    lock();
    next->stage = STRETCH_DONE;
    wakeAll(done_);
  }
  unlock();
}

void Workers::queue(Stretch& stretch) {
  lock();
  stretch.stage = STRETCH_QUEUED;
  wakeOne(queued_);
  unlock();
}

bool Workers::isFree(const Stretch& stretch) {
  lock();
  const bool free = stretch.stage == STRETCH_FREE;
  unlock();
  return free;
}

bool Workers::waitFor(const Stretch& stretch) {
  lock();
  // The handler cannot wake this wait: it looks at the note every 20 ms.
  while (stretch.stage != STRETCH_DONE && pendingInterrupt() == 0) waitAWhile(done_);
  const bool done = stretch.stage == STRETCH_DONE;
  unlock();
  return done;
}

void Workers::release(Stretch& stretch) {
  lock();
  stretch.stage = STRETCH_FREE;
  unlock();
}

void Workers::finish() {
  lock();
  stop_.store(true);
  wakeAll(queued_);
  unlock();
  for (int i = 0; i < started_; ++i) {
#if defined(_WIN32)
    (void)WaitForSingleObject(threads_[i], INFINITE);
    (void)CloseHandle(threads_[i]);
#else
    pthread_join(threads_[i], nullptr);
#endif
  }
  for (int i = 0; readers_ != nullptr && i < count_; ++i) free(readers_[i].buffer);
  free(readers_);
  free(threads_);
  readers_ = nullptr;
  threads_ = nullptr;
  started_ = count_ = 0;
}
