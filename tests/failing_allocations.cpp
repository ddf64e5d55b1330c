// Put in front of the C library with LD_PRELOAD, it refuses every allocation of 4 KiB or more that
// a thread other than the process's main one asks for, as a system short of memory might: the
// parallel scan's decoders then cannot start, or fail on their first frame, when libmpg123 takes
// its frame buffers. KORVANE_REFUSE_AFTER=n lets the first n such allocations through (unset: 0).
// The first refusal creates the file that KORVANE_REFUSAL_LOG names, so that a test can tell that
// the shim was in the way at all.
#include <dlfcn.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#define SHIM_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr size_t REFUSED_FROM = 4096;

// The C library's own functions, found once, before any thread starts (the first allocation
// comes while the program is being loaded). While dlsym looks for them it may ask calloc for a
// little memory itself: that comes from here, and is never given back.
void* (*nextMalloc)(size_t) = nullptr;
void* (*nextCalloc)(size_t, size_t) = nullptr;
void* (*nextRealloc)(void*, size_t) = nullptr;
void (*nextFree)(void*) = nullptr;
int (*nextPosixMemalign)(void**, size_t, size_t) = nullptr;
void* (*nextAlignedAlloc)(size_t, size_t) = nullptr;
void* (*nextMemalign)(size_t, size_t) = nullptr;
bool finding = false;
alignas(16) unsigned char early[4096];
size_t earlyUsed = 0;

void* earlyMemory(size_t bytes) {
  const size_t rounded = (bytes + 15) & ~static_cast<size_t>(15);
  if (rounded > sizeof early - earlyUsed) return nullptr;
  earlyUsed += rounded;
  return early + earlyUsed - rounded;
}

bool isEarly(const void* pointer) {
  const auto* bytes = static_cast<const unsigned char*>(pointer);
  return bytes >= early && bytes < early + sizeof early;
}

template <typename Function>
void find(Function& function, const char* name) {
  function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void findAll() {
  if (nextFree != nullptr || finding) return;
  finding = true;
  find(nextMalloc, "malloc");
  find(nextCalloc, "calloc");
  find(nextRealloc, "realloc");
  find(nextPosixMemalign, "posix_memalign");
  find(nextAlignedAlloc, "aligned_alloc");
  find(nextMemalign, "memalign");
  find(nextFree, "free");
  finding = false;
}

long setting(const char* name) {
  const char* value = getenv(name);
  return value == nullptr ? 0 : atol(value);
}

// Whether an allocation of that many bytes is refused: counted only off the main thread, whose
// thread id is the process id.
bool refuses(size_t bytes) {
  if (bytes < REFUSED_FROM || syscall(SYS_gettid) == getpid()) return false;
  static const long allowed = setting("KORVANE_REFUSE_AFTER");
  static std::atomic<long> asked{0};
  if (asked.fetch_add(1) < allowed) return false;
  static std::atomic<bool> logged{false};
  const char* log = getenv("KORVANE_REFUSAL_LOG");
  if (log != nullptr && !logged.exchange(true)) {
    const int file = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file >= 0) (void)close(file);
  }
  errno = ENOMEM;
  return true;
}

}  // namespace

SHIM_API void* malloc(size_t bytes) {
  findAll();
  if (finding) return earlyMemory(bytes);
  return refuses(bytes) ? nullptr : nextMalloc(bytes);
}

SHIM_API void* calloc(size_t count, size_t size) {
  findAll();
  if (size != 0 && count > static_cast<size_t>(-1) / size) return nullptr;
  if (finding) return earlyMemory(count * size);  // static storage, zero and never reused
  return refuses(count * size) ? nullptr : nextCalloc(count, size);
}

SHIM_API void* realloc(void* pointer, size_t bytes) {
  findAll();
  if (isEarly(pointer) || finding) return nullptr;  // dlsym grows nothing it asked for
  return refuses(bytes) ? nullptr : nextRealloc(pointer, bytes);
}

SHIM_API void free(void* pointer) {
  findAll();
  if (!isEarly(pointer) && nextFree != nullptr) nextFree(pointer);
}

SHIM_API int posix_memalign(void** pointer, size_t alignment, size_t bytes) {
  findAll();
  return refuses(bytes) ? ENOMEM : nextPosixMemalign(pointer, alignment, bytes);
}

SHIM_API void* aligned_alloc(size_t alignment, size_t bytes) {
  findAll();
  return refuses(bytes) ? nullptr : nextAlignedAlloc(alignment, bytes);
}

SHIM_API void* memalign(size_t alignment, size_t bytes) {
  findAll();
  return refuses(bytes) ? nullptr : nextMemalign(alignment, bytes);
}
