#include "host_link/error_log.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.h"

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

}  // namespace
}  // namespace tarn
