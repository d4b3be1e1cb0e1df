/*
 * Implements the platform calls with POSIX system calls. Locks are flock() locks, which go with
 * the open file, and IsSameFile pairs with them: a caller locks, then checks that the name still
 * leads to the locked file.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "host_link/error_log.h"
#include "host_link/platform.h"

namespace tarn {

int OpenOwnFile(const std::string& path, int flags, int mode) {
  // With O_NOFOLLOW, open fails with ELOOP when the last part of the path is a symbolic link.
  return ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
}

int OpenInputFile(const std::string& path, bool noFollow) {
  return ::open(path.c_str(),
                O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
}

int CreateTempFile(std::string* path) {
  *path += ".XXXXXX";
  int fd = ::mkstemp(path->data());
  // mkstemp creates the file readable by its owner only; this widens it to 0644 so everyone may
  // read it.
  if (fd >= 0) ::fchmod(fd, 0644);
  return fd;
}

int SyncFile(int fd) {
  return ::fsync(fd);
}

int ReplaceByRename(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str());
}

void SyncFolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "log.txt" gives ".", "/log" gives "/", and "/var/log.txt" gives "/var".
  std::string folder =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

int LockOpenFile(int fd, bool exclusive, bool wait) {
  const int operation = (exclusive ? LOCK_EX : LOCK_SH) | (wait ? 0 : LOCK_NB);
  int rc;
  // A signal during the wait retries the lock rather than reporting it as held by another.
  while ((rc = ::flock(fd, operation)) < 0 && errno == EINTR) {
  }
  return rc == 0 ? 0 : -1;
}

bool IsSameFile(int fd, const std::string& path) {
  struct stat opened {
  }, named{};
  // lstat looks at a symbolic link at path itself, so a link swapped in never matches the opened
  // file.
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

bool OutOfFileSlots(const std::string& folder) {
  struct statvfs space {};
  // An f_files of 0 means the file system reports no slot count, so it is never called full.
  return ::statvfs(folder.c_str(), &space) == 0 && space.f_files != 0 && space.f_favail < 4;
}

std::string UserDataBase() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (dataHome && dataHome[0] == '/') return dataHome;
  if (home && *home) return std::string(home) + "/.local/share";
  return {};
}

void SetEnvironment(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

std::tm LocalTime(std::time_t t) {
  std::tm result{};
  localtime_r(&t, &result);
  return result;
}

std::tm UtcTime(std::time_t t) {
  std::tm result{};
  gmtime_r(&t, &result);
  return result;
}

std::time_t UtcCalendarTime(std::tm utc) {
  return timegm(&utc);
}

uint64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ProcessAlive(long pid) {
  // Signal 0 only tests whether the process exists; EPERM means it exists but belongs to another
  // user.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

long ProcessId() {
  return static_cast<long>(getpid());
}

void IgnoreFileSizeSignal() {
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace tarn
