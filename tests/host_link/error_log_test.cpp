#include "host_link/error_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support/test_support.h"

namespace tarn {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// 1 January 2027 00:00:07 UTC.
constexpr std::time_t kNewYear2027 = 1798761607;

TEST(ErrorLogTest, EntryFormatUsesEnglishMonthsAndUnpaddedHours) {
  test::ScopedTimeZone utc("UTC");
  TempDir dir;
  ErrorLog log(dir.File("log.txt").c_str(), kLogVerbose, false);
  log.SetTimeSource([] { return kNewYear2027; });

  int n = log.WriteEntry(kLogSummary, "TarnBSL", "BSLSendAddress (%05X) successful", 0x0C000);
  log.SetTimeSource([] { return kNewYear2027 + 9 * 3600 + 5 * 60 - 4 + 340 * 86400; });
  log.WriteEntry(kLogFailures, "COM3", "two\nlines");

  std::string text = ReadFile(log.Path());
  EXPECT_EQ(text,
            "1 Jan 2027 0:00:07 - TarnBSL: BSLSendAddress (0C000) successful\r\n"
            "7 Dec 2027 9:05:03 - COM3: two\nlines\r\n");
  EXPECT_EQ(n, 65);
}

TEST(ErrorLogTest, LevelsFilterEntries) {
  struct Case {
    LogLevel logLevel;
    LogLevel entryLevel;
    bool written;
  };
  const Case cases[] = {
      {kLogFailures, kLogFailures, true}, {kLogFailures, kLogSummary, false},
      {kLogFailures, kLogVerbose, false}, {kLogVerbose, kLogVerbose, true},
      {kLogVerbose, kLogBytes, false},    {kLogBytes, kLogBytes, true},
      {kLogNothing, kLogFailures, false}, {kLogNothing, kLogNothing, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ErrorLog log(dir.File("log.txt").c_str(), c.logLevel, false);
    int n = log.WriteEntry(c.entryLevel, "tag", "entry");
    EXPECT_EQ(n > 0, c.written) << c.logLevel << "/" << c.entryLevel;
    EXPECT_EQ(std::filesystem::exists(log.Path()), c.written);
  }
}

TEST(ErrorLogTest, InvalidLevelsAreRefused) {
  ErrorLog log("unused.txt", 5, false);
  EXPECT_EQ(log.Level(), kLogFailures);
  EXPECT_TRUE(log.SetLevel(kLogVerbose));
  EXPECT_FALSE(log.SetLevel(20));
  EXPECT_EQ(log.Level(), kLogVerbose);
}

TEST(ErrorLogTest, ClearAtStartAndRecreationAfterDeletion) {
  TempDir dir;
  std::string path = dir.File("log.txt");
  WriteFile(path, "old run\r\n");
  ErrorLog keep(path.c_str(), kLogVerbose, false);
  EXPECT_EQ(keep.FileSize(), 9);

  ErrorLog log(path.c_str(), kLogVerbose, true);
  EXPECT_LT(log.FileSize(), 0);  // a missing file reads as a negative size
  log.WriteEntry(kLogFailures, "t", "a");
  std::filesystem::remove(path);
  EXPECT_GT(log.WriteEntry(kLogFailures, "t", "b"), 0);
  EXPECT_NE(ReadFile(path).find("t: b\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(path).find("t: a"), std::string::npos);
}

TEST(ErrorLogTest, UnwritableFileLosesTheEntryQuietly) {
  TempDir dir;
  ErrorLog log(dir.File("missing-folder/log.txt").c_str(), kLogVerbose, false);
  EXPECT_EQ(log.WriteEntry(kLogFailures, "t", "lost"), 0);
  EXPECT_LT(log.FileSize(), 0);
  EXPECT_FALSE(log.KeepTail(32768));
}

TEST(ErrorLogTest, KeepTailLeavesSmallLogsAlone) {
  TempDir dir;
  std::string path = dir.File("log.txt");
  std::string small(98, 'x');
  small += "\r\n";
  WriteFile(path, small);
  ErrorLog log(path.c_str(), kLogVerbose, false);
  EXPECT_TRUE(log.KeepTail(32768));
  EXPECT_EQ(ReadFile(path), small);
}

TEST(ErrorLogTest, KeepTailCutsAtTheFirstLineStartAfterTheCutPoint) {
  TempDir dir;
  std::string path = dir.File("log.txt");
  std::string text;
  for (int i = 0; text.size() < 40000; ++i) text += "line " + std::to_string(i) + " of the log\r\n";
  WriteFile(path, text);
  // A temporary file left by an interrupted cut must not end up in front of the tail.
  WriteFile(path + ".temp", "stale\r\n");

  ErrorLog log(path.c_str(), kLogVerbose, false);
  ASSERT_TRUE(log.KeepTail(32768));

  size_t cut = text.find('\n', text.size() - 32768) + 1;
  EXPECT_EQ(ReadFile(path), text.substr(cut));
  EXPECT_FALSE(std::filesystem::exists(path + ".temp"));
}

// Years of runs at the verbose level never fill the disk: the entry that takes the log past its
// limit cuts it to its tail, whole lines only, the new entry last.
TEST(ErrorLogTest, TheLogKeepsItsTailOncePastItsSizeLimit) {
  TempDir dir;
  std::string path = dir.File("log.txt");
  const std::string line = "7 Dec 2026 9:05:03 - TarnBSL: a step of an earlier run\r\n";
  std::string text;
  text.reserve(kLogSizeLimit);
  while (text.size() + line.size() <= kLogSizeLimit - 100) text += line;
  text.append(kLogSizeLimit - 100 - text.size() - 2, '-');
  text += "\r\n";
  WriteFile(path, text);
  ErrorLog log(path.c_str(), kLogVerbose, false);

  int atLimit = log.WriteEntry(kLogFailures, "t", "up to the limit");
  ASSERT_GT(atLimit, 0);
  EXPECT_EQ(log.FileSize(), static_cast<int32_t>(text.size()) + atLimit) << "not cut yet";

  ASSERT_GT(log.WriteEntry(kLogFailures, "t", "past the limit%s", std::string(100, '.').c_str()),
            0);
  std::string kept = ReadFile(path);
  EXPECT_LE(kept.size(), kLogKeptBytes);
  EXPECT_GT(kept.size(), kLogKeptBytes - line.size());
  EXPECT_EQ(kept.substr(0, line.size()), line) << "starts at a line start";
  EXPECT_NE(kept.rfind("t: past the limit..."), std::string::npos);
  EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n");
}

// Under a file-size limit the write that would pass it fails instead of ending the program
// (SIGXFSZ): the entry is lost whole and the program goes on writing, and losing, entries.
TEST(ErrorLogTest, AFileSizeLimitLosesEntriesWithoutEndingTheProgram) {
  constexpr rlim_t kFileLimit = 4096;
  constexpr int kEntries = 200;  // far more than fit
  TempDir dir;
  std::string path = dir.File("log.txt");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    IgnoreFileSizeSignal();
    rlimit limit{kFileLimit, kFileLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(0);
    ErrorLog log(path.c_str(), kLogVerbose, false);
    int written = 0, lost = 0;
    for (int i = 0; i < kEntries; ++i) {
      if (log.WriteEntry(kLogFailures, "TarnSerial", "entry %d of a long update", i) > 0) {
        ++written;
      } else {
        ++lost;
      }
    }
    // The exit status tells the parent how many entries were written.
    _exit(lost > 0 && written < 256 ? written : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  int written = WEXITSTATUS(status);
  ASSERT_GT(written, 0) << "nothing written, or nothing lost";

  std::string text = ReadFile(path);
  EXPECT_LE(text.size(), kFileLimit);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), written) << "no partial entry left";
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_NE(text.find("entry " + std::to_string(written - 1) + " of a long update\r\n"),
            std::string::npos);
}

// Updates running at once each write through a log object of their own into one file, naming
// their port, while the file is cut over and over: each cut drops only the oldest few entries, so
// an entry lost to any cut shows as a gap. Entries never mix, and none is lost.
TEST(ErrorLogTest, UpdatesSharingOneLogNeitherMixNorLoseEntriesAcrossItsCuts) {
  const std::vector<std::string> ports = {"ttyA", "ttyB", "ttyC"};
  const std::string padding(180, 'x');
  constexpr int kEntries = 1500;
  constexpr int32_t kDropped = 2048;  // bytes each cut takes off the front
  TempDir dir;
  const std::string path = dir.File("shared.errors.txt");
  std::atomic<int> writing{static_cast<int>(ports.size())};
  std::vector<std::thread> threads;
  for (const std::string& port : ports) {
    threads.emplace_back([&, port] {
      ErrorLog log(path.c_str(), kLogVerbose, false);
      log.SetSource(port);
      for (int i = 0; i < kEntries; ++i)
        log.WriteEntry(kLogVerbose, "TarnSerial", "entry %d %s", i, padding.c_str());
      --writing;
    });
  }
  int cuts = 0;
  threads.emplace_back([&] {
    ErrorLog cutter(path.c_str(), kLogVerbose, false);
    // Only while every update writes: after one has finished, cuts would in time take all of its
    // entries, which is no loss.
    while (writing == static_cast<int>(ports.size())) {
      const int32_t size = cutter.FileSize();
      if (size > 2 * kDropped && cutter.KeepTail(static_cast<uint32_t>(size - kDropped))) ++cuts;
      // A real log is cut once per 3 MB of entries; a cut every 100 us is still far more often,
      // without starving a writer whose every try meets a freshly replaced file.
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  for (std::thread& thread : threads) thread.join();

  const std::string text = ReadFile(path);
  ASSERT_GT(cuts, 0);
  ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
  const std::regex entry(
      R"(\d+ [A-Z][a-z]{2} \d{4} \d+:\d\d:\d\d - \[(tty[ABC])\] TarnSerial: entry (\d+) x{180})");
  std::map<std::string, std::vector<int>> seen;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    const std::string line = text.substr(at, end - at);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, entry)) << "a damaged entry: " << line;
    seen[match[1]].push_back(std::stoi(match[2]));
    at = end + 2;
  }
  for (const std::string& port : ports) {
    const std::vector<int>& numbers = seen[port];
    ASSERT_FALSE(numbers.empty()) << port;
    EXPECT_EQ(numbers.back(), kEntries - 1) << port;
    for (size_t i = 1; i < numbers.size(); ++i)
      ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << port << ": an entry lost to a cut";
  }
}

}  // namespace
}  // namespace tarn
