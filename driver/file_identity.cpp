#include "driver/file_identity.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#if defined(_WIN32)
// Windows has no inode numbers (st_ino is always 0): a file is known by the serial number of its
// volume and its index there.
static BY_HANDLE_FILE_INFORMATION inputIdentity;

bool rememberInput(FILE* input) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
  return GetFileInformationByHandle(handle, &inputIdentity) != 0 &&
         (inputIdentity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isTheInput(const char* path) {
  // No access asked, every sharing allowed: this opens whatever the path names, even a file
  // that is open elsewhere, and FILE_FLAG_BACKUP_SEMANTICS lets it open a folder too.
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION pathIdentity;
  const bool same = GetFileInformationByHandle(handle, &pathIdentity) != 0 &&
                    pathIdentity.dwVolumeSerialNumber == inputIdentity.dwVolumeSerialNumber &&
                    pathIdentity.nFileIndexHigh == inputIdentity.nFileIndexHigh &&
                    pathIdentity.nFileIndexLow == inputIdentity.nFileIndexLow;
  (void)CloseHandle(handle);
  return same;
}
#else
static struct stat inputStat;

bool rememberInput(FILE* input) {
  return fstat(fileno(input), &inputStat) == 0 && !S_ISDIR(inputStat.st_mode);
}

bool isTheInput(const char* path) {
  struct stat pathStat;
  return stat(path, &pathStat) == 0 && pathStat.st_dev == inputStat.st_dev &&
         pathStat.st_ino == inputStat.st_ino;
}
#endif
