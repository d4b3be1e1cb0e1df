#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "host_link/error_log.h"
#include "host_link/platform.h"

namespace tarn {

// Creating a symbolic link on Windows takes a privilege an ordinary user lacks, so the planted
// link the POSIX version guards against is no concern; the handle is kept from child processes.
int OpenOwnFile(const std::string& path, int flags, int mode) {
  return ::_open(path.c_str(), flags | _O_BINARY | _O_NOINHERIT, mode);
}

// Windows opens neither FIFOs nor terminals through a file name, so only the flags differ.
int OpenInputFile(const std::string& path, bool) {
  return ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int CreateTempFile(std::string* path) {
  constexpr int kTries = 100;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    std::string name = *path + "." + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(GetTickCount64()) + "-" + std::to_string(attempt);
    int fd = ::_open(name.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                     _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      *path = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int SyncFile(int fd) {
  return ::_commit(fd);
}

// rename() on Windows refuses an existing target; MoveFileEx replaces it.
int ReplaceByRename(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
  return -1;
}

// MOVEFILE_WRITE_THROUGH already waits for the rename to reach the disk.
void SyncFolderOf(const std::string&) {}

int LockOpenFile(int fd, bool exclusive, bool wait) {
  HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (file == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED whole{};
  const DWORD flags =
      (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY) | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  return LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &whole) ? 0 : -1;
}

// A file open on Windows cannot be removed (the C library does not share for deletion), so the
// race this guards against does not arise.
bool IsSameFile(int, const std::string&) {
  return true;
}

// NTFS has no fixed number of files.
bool OutOfFileSlots(const std::string&) {
  return false;
}

std::string UserDataBase() {
  PWSTR wide = nullptr;
  std::string folder;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &wide) == S_OK) {
    // As UTF-8, the narrow encoding std::filesystem is given everywhere else here.
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size > 1) {
      folder.resize(static_cast<size_t>(size));
      WideCharToMultiByte(CP_UTF8, 0, wide, -1, folder.data(), size, nullptr, nullptr);
      folder.resize(static_cast<size_t>(size - 1));
    }
  }
  CoTaskMemFree(wide);
  if (folder.empty()) {
    const char* appData = std::getenv("APPDATA");
    if (appData && *appData) folder = appData;
  }
  return folder;
}

// An empty value removes the variable on Windows.
void SetEnvironment(const char* name, const char* value) {
  ::_putenv_s(name, value ? value : "");
}

std::tm LocalTime(std::time_t t) {
  std::tm result{};
  localtime_s(&result, &t);
  return result;
}

std::tm UtcTime(std::time_t t) {
  std::tm result{};
  gmtime_s(&result, &t);
  return result;
}

std::time_t UtcCalendarTime(std::tm utc) {
  return _mkgmtime(&utc);
}

// The performance counter: steady, and finer than the 10-16 ms of GetTickCount.
uint64_t SteadyMs() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<uint64_t>(f.QuadPart);
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  // Split so that ticks * 1000 cannot overflow however long the machine has run.
  return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

bool ProcessAlive(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

long ProcessId() {
  return static_cast<long>(GetCurrentProcessId());
}

// Windows has no file-size signal: a write past a limit just fails.
void IgnoreFileSizeSignal() {}

}  // namespace tarn
