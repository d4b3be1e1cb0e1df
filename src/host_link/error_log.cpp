#include "host_link/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>

#include "host_link/platform.h"

namespace tarn {
namespace {

bool IsLevel(LogLevel level) {
  return level == kLogNothing || level == kLogFailures || level == kLogSummary ||
         level == kLogVerbose || level == kLogBytes;
}

// Fixed English month names: the log is read by support staff whatever the PC's locale.
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// As fopen creates files: everyone may read the log, the umask decides the rest.
constexpr int kNewFileMode = 0666;

// After a cut that failed, the file must grow by this much before the next try.
constexpr int64_t kCutRetryGrowth = 64 * 1024;

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

ErrorLog::ErrorLog(const char* path, LogLevel level, bool clearAtStart)
    : path_(path ? path : "error.txt"),
      level_(IsLevel(level) ? level : kLogFailures),
      now_([] { return std::time(nullptr); }) {
  if (clearAtStart) std::remove(path_.c_str());
}

bool ErrorLog::SetLevel(LogLevel level) {
  if (!IsLevel(level)) return false;
  level_ = level;
  return true;
}

int ErrorLog::OpenForEntry() const {
  // A cut renames a new file into place while writers may be waiting on the old one: a writer
  // that finds its file replaced opens the new one. Cuts come one per few megabytes, so a writer
  // meets more than one only when another process cuts the log in a loop: then, after many
  // tries, the entry is lost rather than the update held up.
  constexpr int kTries = 64;
  for (int i = 0; i < kTries; ++i) {
    // Never through a symbolic link planted in the data folder.
    int fd = OpenOwnFile(path_, O_WRONLY | O_APPEND | O_CREAT, kNewFileMode);
    if (fd < 0) return -1;
    // Exclusive: a failed write is taken back by truncating to where it began, which must not
    // take another update's entry with it.
    LockOpenFile(fd, true, true);
    // A cut has not replaced the file meanwhile.
    if (IsSameFile(fd, path_)) return fd;
    ::close(fd);
  }
  return -1;
}

int ErrorLog::WriteEntry(LogLevel level, const char* tag, const char* format, ...) {
  if (level_ < level || level_ == kLogNothing) return 0;
  int fd = OpenForEntry();
  if (fd < 0) return 0;

  std::time_t now = now_();
  const std::tm local = LocalTime(now);
  char date[64];
  std::snprintf(date, sizeof date, "%d %s %d %d:%02d:%02d", local.tm_mday,
                kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec);
  std::string entry = std::string(date) + " - ";
  if (!source_.empty()) entry += "[" + source_ + "] ";
  entry += std::string(tag ? tag : "") + ": ";
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length > 0) {
    size_t start = entry.size();
    entry.resize(start + static_cast<size_t>(length) + 1);
    std::vsnprintf(entry.data() + start, static_cast<size_t>(length) + 1, format, args);
    entry.resize(start + static_cast<size_t>(length));
  }
  va_end(args);
  entry += "\r\n";

  // The whole entry in one write, so that a failed write can be taken back whole and other
  // updates' entries never land inside it.
  off_t before = ::lseek(fd, 0, SEEK_END);
  size_t done = 0;
  while (done < entry.size()) {
    ssize_t n = ::write(fd, entry.data() + done, entry.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done < entry.size()) {
    // A full disk or a file-size limit: the entry is lost, and so is the part that fitted, so
    // that the next entry still starts a line of its own.
    if (done > 0 && before >= 0) {
      [[maybe_unused]] int ignored = ::ftruncate(fd, before);  // nothing more to try
    }
    ::close(fd);
    return 0;
  }
  ::close(fd);
  if (before >= 0) KeepBounded(static_cast<int64_t>(before) + static_cast<int64_t>(done));
  return static_cast<int>(done);
}

void ErrorLog::KeepBounded(int64_t size) {
  if (size <= nextCutAt_) return;
  nextCutAt_ = KeepTail(kLogKeptBytes) ? kLogSizeLimit : size + kCutRetryGrowth;
}

int32_t ErrorLog::FileSize() const {
  File file(std::fopen(path_.c_str(), "rb"));
  if (!file) return errno ? -errno : -1;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return -errno;
  long size = std::ftell(file.get());
  if (size < 0) return errno ? -errno : -1;
  return static_cast<int32_t>(size);
}

bool ErrorLog::KeepTail(uint32_t maxBytes) {
  File log(std::fopen(path_.c_str(), "rb"));
  if (!log) return false;
  // No entry is written while the tail is copied and renamed into place; closing the file lets
  // the lock go. An update that cut the log while this one waited has done the work.
  LockOpenFile(fileno(log.get()), true, true);
  if (!IsSameFile(fileno(log.get()), path_)) return true;
  if (std::fseek(log.get(), 0, SEEK_END) != 0) return false;
  long size = std::ftell(log.get());
  if (size < 0) return false;
  if (static_cast<unsigned long>(size) < maxBytes) return true;

  // Start the kept part at a line start.
  std::fseek(log.get(), size - static_cast<long>(maxBytes), SEEK_SET);
  for (int c = std::fgetc(log.get()); c != EOF && c != '\n'; c = std::fgetc(log.get())) {
  }

  // A temporary file left by an interrupted cut is truncated, not kept in front of the tail.
  std::string tempPath = path_ + ".temp";
  ::unlink(tempPath.c_str());  // a planted link is removed, not followed
  int tempFd = OpenOwnFile(tempPath, O_WRONLY | O_CREAT | O_EXCL, kNewFileMode);
  if (tempFd < 0) return false;
  File temp(::fdopen(tempFd, "wb"));
  if (!temp) {
    ::close(tempFd);
    return false;
  }
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[maxBytes ? maxBytes : 1]);
  if (!buffer) {
    temp.reset();
    std::remove(tempPath.c_str());
    return false;
  }
  size_t got = std::fread(buffer.get(), 1, maxBytes, log.get());
  bool wrote = std::fwrite(buffer.get(), 1, got, temp.get()) == got;
  bool closed = std::fclose(temp.release()) == 0;
  if (!wrote || !closed) {
    // Keep the whole log rather than a damaged tail.
    std::remove(tempPath.c_str());
    return false;
  }
  // rename() replaces the log in one step, so a crash never leaves the log missing. The old file
  // stays locked until then.
  return ReplaceByRename(tempPath, path_) == 0;
}

}  // namespace tarn
