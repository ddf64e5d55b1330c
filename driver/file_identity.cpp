// FILE_ID_INFO and FileIdInfo are declared for Windows 8 and later; the call that answers with
// them is looked up when korvane runs, so it still starts on older ones.
#if defined(_WIN32) && (!defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0602)
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0602
#endif
#include "driver/file_identity.h"

#if defined(_WIN32)
#include <io.h>
#include <string.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#if defined(_WIN32)
// Windows has no inode numbers (st_ino is always 0): a file is known by its volume and its ID
// there. The 64-bit file index that every Windows gives is not unique on ReFS; its 128-bit file
// ID (FileIdInfo, Windows 8 and later) is, and is compared wherever both files have one.
struct FileIdentity {
  BY_HANDLE_FILE_INFORMATION info;  // volume serial number, 64-bit index, attributes
  bool hasFileId;
  FILE_ID_INFO fileId;
};
static FileIdentity inputIdentity;

// Looked up when needed, so that korvane still starts on a Windows without it.
using GetInfoEx = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);

static bool identify(HANDLE handle, FileIdentity* identity) {
  if (GetFileInformationByHandle(handle, &identity->info) == 0) return false;
  static const auto getInfoEx = reinterpret_cast<GetInfoEx>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetFileInformationByHandleEx")));
  identity->hasFileId = getInfoEx != nullptr && getInfoEx(handle, FileIdInfo, &identity->fileId,
                                                          sizeof identity->fileId) != 0;
  return true;
}

static bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.hasFileId && b.hasFileId)
    return a.fileId.VolumeSerialNumber == b.fileId.VolumeSerialNumber &&
           memcmp(&a.fileId.FileId, &b.fileId.FileId, sizeof a.fileId.FileId) == 0;
  return a.info.dwVolumeSerialNumber == b.info.dwVolumeSerialNumber &&
         a.info.nFileIndexHigh == b.info.nFileIndexHigh &&
         a.info.nFileIndexLow == b.info.nFileIndexLow;
}

bool rememberInput(FILE* input) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
  return identify(handle, &inputIdentity) &&
         (inputIdentity.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool isTheInput(const char* path) {
  // No access asked, every sharing allowed: this opens whatever the path names, even a file
  // that is open elsewhere, and FILE_FLAG_BACKUP_SEMANTICS lets it open a folder too.
  const HANDLE handle = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileIdentity pathIdentity;
  const bool same = identify(handle, &pathIdentity) && sameFile(pathIdentity, inputIdentity);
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
