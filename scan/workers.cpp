#include "scan/workers.h"

#include <stdlib.h>

#if defined(_WIN32)
#include <limits.h>
#include <process.h>
#else
#include <signal.h>
#endif

#include "driver/interrupt.h"

bool Workers::takeMemory(int count, int fd) {
  threads_ = static_cast<Thread*>(calloc(static_cast<size_t>(count), sizeof(Thread)));
  readers_ = static_cast<BlockReader*>(calloc(static_cast<size_t>(count), sizeof(BlockReader)));
  if (threads_ == nullptr || readers_ == nullptr || !openNews()) return false;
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
  setInterruptWaker(&waker_);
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
bool Workers::openNews() {
  news_ = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
  return news_ != nullptr;
}
void Workers::closeNews() {
  if (news_ != nullptr) (void)CloseHandle(news_);
  news_ = nullptr;
}
// Also on the console's own thread, for an interrupt.
void Workers::addNews(void* workers) {
  (void)ReleaseSemaphore(static_cast<Workers*>(workers)->news_, 1, nullptr);
}
void Workers::waitForNews() { (void)WaitForSingleObject(news_, INFINITE); }

#else

bool Workers::start(Stretch* slots, int slotCount, const DecoderState* runs) {
  slots_ = slots;
  slotCount_ = slotCount;
  runs_ = runs;
  setInterruptWaker(&waker_);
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
bool Workers::openNews() {
  newsOpen_ = sem_init(&news_, 0, 0) == 0;
  return newsOpen_;
}
void Workers::closeNews() {
  if (newsOpen_) (void)sem_destroy(&news_);
  newsOpen_ = false;
}
// Also in the signal handler, where sem_post is safe. Each stretch adds at most two: the count
// stays far below SEM_VALUE_MAX.
void Workers::addNews(void* workers) { (void)sem_post(&static_cast<Workers*>(workers)->news_); }
// A signal ends the wait early (EINTR): the caller looks at the note.
void Workers::waitForNews() { (void)sem_wait(&news_); }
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
    decodeStretch(*next, reader, *runs_, stop_, windowed, this);
    lock();
    next->stage = STRETCH_DONE;
    addNews(this);
  }
  unlock();
}

void Workers::windowed(Stretch& stretch, void* workers) {
  Workers& self = *static_cast<Workers*>(workers);
  self.lock();
  stretch.windowCount = stretch.frames.count;
  stretch.stage = STRETCH_WINDOWED;
  addNews(&self);
  self.unlock();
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

StretchStage Workers::await(const Stretch& stretch, bool windowEnough) {
  lock();
  while (stretch.stage != STRETCH_DONE && !(windowEnough && stretch.stage == STRETCH_WINDOWED) &&
         pendingInterrupt() == 0) {
    unlock();
    waitForNews();
    lock();
  }
  const StretchStage stage = stretch.stage;
  unlock();
  return stage;
}

bool Workers::waitFor(const Stretch& stretch) { return await(stretch, false) == STRETCH_DONE; }

StretchStage Workers::waitForWindow(const Stretch& stretch) {
  const StretchStage stage = await(stretch, true);
  return stage == STRETCH_WINDOWED || stage == STRETCH_DONE ? stage : STRETCH_RUNNING;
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
  setInterruptWaker(nullptr);
  closeNews();
  for (int i = 0; readers_ != nullptr && i < count_; ++i) free(readers_[i].buffer);
  free(readers_);
  free(threads_);
  readers_ = nullptr;
  threads_ = nullptr;
  started_ = count_ = 0;
}
