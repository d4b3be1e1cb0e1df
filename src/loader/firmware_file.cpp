// Reading a firmware file from disk, in the format its name gives.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "host_link/platform.h"
#include "host_link/result_codes.h"
#include "loader/firmware_image.h"
#include "loader/image_builder.h"
#include "loader/loader_codes.h"

namespace tarn {

namespace {

int SystemError(FileProblem* problem, int error) {
  problem->systemError = error;
  return -error;
}

// Only a regular file is a firmware file. A FIFO would block the open (and so the window) until
// something writes to it, and opening a device such as a serial port changes its lines; both are
// refused before they are opened, and checked again on what was opened.
int CheckKind(const struct stat& info, FileProblem* problem) {
  if (S_ISDIR(info.st_mode)) return SystemError(problem, EISDIR);
  if (!S_ISREG(info.st_mode)) return Refuse(problem, 0, "not a regular file");
  if (info.st_size < 0 || static_cast<uint64_t>(info.st_size) > kMaxFirmwareFileBytes) {
    return kFirmwareFileTooLarge;
  }
  return 1;
}

}  // namespace

bool IsIntelHexPath(const char* path) {
  const std::string_view name(path);
  constexpr std::string_view kExtension = ".hex";
  if (name.size() < kExtension.size()) return false;
  return strncasecmp(name.data() + name.size() - kExtension.size(), kExtension.data(),
                     kExtension.size()) == 0;
}

int ReadFirmwareFile(const char* path, ImageContent* out, FileProblem* problem) {
  *problem = {};
  struct stat info {};
  if (::stat(path, &info) != 0) return SystemError(problem, errno);
  int rc = CheckKind(info, problem);
  if (rc < 0) return rc;

  const int fd = OpenInputFile(path, false);
  if (fd < 0) return SystemError(problem, errno);
  if (::fstat(fd, &info) != 0) {
    rc = SystemError(problem, errno);
  } else {
    rc = CheckKind(info, problem);
  }
  if (rc < 0) {
    ::close(fd);
    return rc;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  std::unique_ptr<char[]> input(new (std::nothrow) char[size + 1]);
  if (!input) {
    ::close(fd);
    return kOutOfMemory;
  }
  size_t have = 0;
  while (have < size) {
    const ssize_t got = ::read(fd, input.get() + have, size - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      rc = SystemError(problem, errno);
      ::close(fd);
      return rc;
    }
    if (got == 0) break;  // the file shrank while being read: take what is there
    have += static_cast<size_t>(got);
  }
  ::close(fd);
  input[have] = '\0';
  const std::string_view text(input.get(), have);
  return IsIntelHexPath(path) ? ParseIntelHex(text, out, problem) : ParseTIText(text, out, problem);
}

}  // namespace tarn
