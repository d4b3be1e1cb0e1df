#include "host_link/port_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "host_link/platform.h"
#include "host_link/result_codes.h"

namespace tarn {
namespace {

constexpr int kOpenTries = 3;  // a holder may unlink the file between our open and our flock

// The process number a lock file names, 0 when it names none. HDB locks hold it as ten-column
// decimal text; the oldest binary form is not written by anything still in use.
long OwnerOf(int fd) {
  char text[32] = {};
  ssize_t got = pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  char* end = nullptr;
  errno = 0;
  long pid = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || pid <= 0 || pid > INT_MAX) return 0;
  return pid;
}

bool Alive(long pid) {
  return ProcessAlive(pid);
}

}  // namespace

std::string DefaultPortLockFolder() {
  return "/run/lock";
}

std::string PortLockName(const std::string& port) {
  std::string path = port.find('/') == std::string::npos ? "/dev/" + port : port;
  if (char* real = realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  std::string name;
  if (path.rfind("/dev/", 0) == 0) {
    name = path.substr(5);
  } else {
    name = path.substr(path.find_last_of('/') + 1);
  }
  for (char& c : name)
    if (c == '/') c = '_';
  return "LCK.." + name;
}

int PortLock::Acquire(const std::string& port) {
  Release();
  const std::string path = PortLockFolder() + "/" + PortLockName(port);
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    // Never through a symbolic link: the lock folder is writable by everyone.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0 && errno == EACCES) {
      // Another user's lock: it still counts while its process lives.
      fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      long owner = fd >= 0 ? OwnerOf(fd) : 0;
      if (fd >= 0) close(fd);
      return owner != 0 && Alive(owner) ? kPortBusy : 1;
    }
    if (fd < 0) return errno == ELOOP ? kPortBusy : 1;  // an unwritable folder locks nothing
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return kPortBusy;
    }
    // The holder before us may have removed the file after we opened it: then our lock is on a
    // file nobody else will see, and we start again.
    struct stat opened {
    }, named{};
    if (fstat(fd, &opened) != 0 || lstat(path.c_str(), &named) != 0 ||
        opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
      close(fd);
      continue;
    }
    long owner = OwnerOf(fd);
    if (owner != 0 && owner != ProcessId() && Alive(owner)) {
      close(fd);  // a program that takes lock files without flock() holds the port
      return kPortBusy;
    }
    char text[16];
    int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(ProcessId()));
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text, static_cast<size_t>(length), 0) != length) {
      close(fd);
      return 1;  // as with an unwritable folder
    }
    fd_ = fd;
    path_ = path;
    return 1;
  }
  return kPortBusy;
}

void PortLock::Release() {
  if (fd_ < 0) return;
  // Removed while still locked, so nobody takes over a file that is on its way out.
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace tarn
