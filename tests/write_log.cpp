// Put in front of the C library with LD_PRELOAD, it logs every write to standard output or error,
// one record per call, to the file that KORVANE_WRITE_LOG names: "<descriptor> <length>\n"
// followed by the bytes written. Tests see from it how texts reach the system, call by call.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

using WriteFunction = ssize_t (*)(int, const void*, size_t);

extern "C" __attribute__((visibility("default"))) ssize_t write(int descriptor, const void* bytes,
                                                                size_t length) {
  static const auto realWrite = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "write"));
  static int log = -2;
  if (log == -2) {
    const char* path = getenv("KORVANE_WRITE_LOG");
    log = path == nullptr ? -1 : open(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  if (log >= 0 && (descriptor == 1 || descriptor == 2)) {
    char head[64];
    const int headLength = snprintf(head, sizeof head, "%d %zu\n", descriptor, length);
    (void)realWrite(log, head, static_cast<size_t>(headLength));
    (void)realWrite(log, bytes, length);
  }
  return realWrite(descriptor, bytes, length);
}
