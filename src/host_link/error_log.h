// The diagnostic log: one plain-text file that every layer appends dated lines to. It never
// reports a failure to the user; an entry that cannot be written is lost silently. Each update
// has its own ErrorLog object; updates running at once may share the file.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace tarn {

using LogLevel = uint32_t;
constexpr LogLevel kLogNothing = 0;
constexpr LogLevel kLogFailures = 1;
constexpr LogLevel kLogSummary = 10;
constexpr LogLevel kLogVerbose = 30;
constexpr LogLevel kLogBytes = 40;

// The log keeps itself to a bounded size: an entry that takes the file past kLogSizeLimit cuts it
// to its last kLogKeptBytes, so years of runs never fill the user's disk.
constexpr uint32_t kLogSizeLimit = 4u << 20;
constexpr uint32_t kLogKeptBytes = 1u << 20;

// A write past the process's file-size limit raises SIGXFSZ, which ends the program without a
// word. The programs call this at start so that such a write fails like any other: the log loses
// that entry and the update goes on.
void IgnoreFileSizeSignal();

class ErrorLog {
 public:
  // A null path means "error.txt" in the current folder. A level other than 0, 1, 10, 30 or 40
  // becomes 1. clearAtStart deletes an existing file; creation never opens or creates the file.
  ErrorLog(const char* path, LogLevel level, bool clearAtStart);

  ErrorLog(const ErrorLog&) = delete;
  ErrorLog& operator=(const ErrorLog&) = delete;

  // Appends "<date> - <tag>: <message>\r\n" when level <= the log's level. Returns the number of
  // characters written, or 0 when the entry was dropped or could not be written whole (a full
  // disk, a file-size limit): a lost entry leaves no part of itself in the file.
  int WriteEntry(LogLevel level, const char* tag, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  bool SetLevel(LogLevel level);
  LogLevel Level() const { return level_; }
  const std::string& Path() const { return path_; }

  // Size of the file in bytes, or a negated errno when it cannot be opened.
  int32_t FileSize() const;

  // Cuts the file to at most maxBytes, starting at a line start.
  bool KeepTail(uint32_t maxBytes);

  // Tests replace the wall clock that dates entries.
  void SetTimeSource(std::function<std::time_t()> now) { now_ = std::move(now); }

  // Names the update this log object writes for (its port) in every entry, after the date:
  // "<date> - [ttyUSB0] <tag>: <message>". Several updates, in threads or processes, append to
  // one file; each entry is one write() in append mode, so entries never interleave.
  void SetSource(const std::string& source) { source_ = source; }
  const std::string& Source() const { return source_; }

 private:
  // Cuts the file to its tail once it has grown past kLogSizeLimit. After a cut that failed (no
  // room for the temporary file) the next try waits for the file to grow again, so a full disk
  // does not cost a cut attempt on every entry.
  void KeepBounded(int64_t size);

  // Opens the log for one entry and holds its lock until closed, so that neither another
  // update's entry nor a cut (which holds the lock while it copies and renames) comes between
  // the entry's write and its taking back. -1 when it cannot.
  int OpenForEntry() const;

  std::string path_;
  std::string source_;
  LogLevel level_;
  std::function<std::time_t()> now_;
  int64_t nextCutAt_ = kLogSizeLimit;
};

}  // namespace tarn
