// The serial driver over in-memory ports on virtual time.
#include "host_link/serial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "sim/core/memory_backend.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

using sim::Line;
using sim::MemoryBackend;

// Answers each write with whatever the test tells it to send.
struct ReplyDevice : sim::Device {
  std::function<void(std::string_view, Line&)> onReceive;
  void OnReceive(std::string_view bytes, Line& line) override {
    if (onReceive) onReceive(bytes, line);
  }
};

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log is kept at the bytes level, so the driver's detailed entries reach the file that
    // Log() reads back and the tests search.
    log_ = std::make_unique<ErrorLog>(dir_.File("log.txt").c_str(), kLogBytes, false);
    link_.log = log_.get();
    link_.backend = &backend_;
    backend_.Attach("ttyUSB0", &device_);
  }

  std::string Log() { return test::ReadFile(log_->Path()); }
  // TSRead may return fewer bytes than max, so the string is cut to the count it reports; the
  // result code comes back through rc only when the caller asks for it.
  std::string Read(size_t max, int* rc = nullptr) {
    std::string out(max, '\0');
    size_t count = 0;
    int result = TSRead(link_, out.data(), max, &count);
    if (rc) *rc = result;
    out.resize(count);
    return out;
  }
  // Passes only if one TSWrite call takes the whole buffer, in both its return value and its
  // count.
  void Write(const std::string& bytes) {
    size_t written = 0;
    ASSERT_EQ(TSWrite(link_, bytes.data(), bytes.size(), &written), static_cast<int>(bytes.size()));
    EXPECT_EQ(written, bytes.size());
  }
  void Open() { ASSERT_EQ(TSOpen(link_, "ttyUSB0", 9600), 1); }

  test::TempDir dir_;
  // clock_ is declared before useClock_ so it exists when ScopedClock installs it. Members are
  // destroyed in reverse order, so useClock_ goes before clock_ does.
  VirtualClock clock_;
  ScopedClock useClock_{&clock_};
  std::unique_ptr<ErrorLog> log_;
  MemoryBackend backend_;
  ReplyDevice device_;
  SerialLink link_;
};

// A baud of 0 opens the port at the default of 9600.
TEST_F(SerialTest, OpenAppliesDefaultBaudAndReportsMissingAndBusyPorts) {
  EXPECT_EQ(TSOpen(link_, "ttyUSB0", 0), 1);
  EXPECT_EQ(link_.baud, 9600);
  EXPECT_TRUE(link_.ownsReadBuffer);
  EXPECT_NE(Log().find("ttyUSB0: TSOpen successfully opened and configured comm port at 9600 baud"),
            std::string::npos);

  // The second link shares the backend and log, so the busy check sees link_'s hold on ttyUSB0 and
  // its failures land in the same file.
  SerialLink other;
  other.backend = &backend_;
  other.log = log_.get();
  EXPECT_EQ(TSOpen(other, "ttyUSB0", 9600), kPortBusy);
  EXPECT_FALSE(other.IsOpen());
  EXPECT_EQ(TSOpen(other, "ttyUSB9", 9600), kNoSuchPort);
  EXPECT_NE(Log().find("ttyUSB9: TSOpen failed to open comm port (error 2)"), std::string::npos);

  EXPECT_EQ(TSClose(link_), 1);
  // A second close returns 0, since nothing is open, and the first close has already freed the
  // read buffer.
  EXPECT_EQ(TSClose(link_), 0);
  EXPECT_EQ(link_.readBuffer, nullptr);
  EXPECT_EQ(TSOpen(other, "ttyUSB0", 9600), 1);  // free again once closed
}

// TSOpen on a link that is already open closes it and pauses at least 100 ms of virtual time
// before opening again at the new rate.
TEST_F(SerialTest, ReopeningAnOpenLinkClosesItFirst) {
  Open();
  uint64_t before = clock_.NowMs();
  EXPECT_EQ(TSOpen(link_, "ttyUSB0", 57600), 1);
  EXPECT_GE(clock_.NowMs() - before, 100u);
  EXPECT_EQ(link_.baud, 57600);
  EXPECT_NE(Log().find("TarnSerial: TSOpen found port"), std::string::npos);
}

// "+" arrives at 10 ms and "\r" at 40 ms. TSWait keeps reading until the '\r' lands, and Read then
// hands back both pieces from the buffer.
TEST_F(SerialTest, ReplyInTwoPiecesIsReturnedWholeByTheNextRead) {
  device_.onReceive = [](std::string_view, Line& line) {
    line.Send("+", 10);
    line.Send("\r", 40);
  };
  Open();
  TSFlush(link_, FlushMode::kDiscardInput);
  Write("ping\r");
  EXPECT_EQ(TSWait(link_, 1000, '\r'), '\r');
  EXPECT_EQ(Read(20), "+\r");
  EXPECT_NE(Log().find("TSWait found '\r' in"), std::string::npos);
}

// "partial" arrives at 5 ms and " rest" at 3000 ms, so the 500 ms wait times out with 7 bytes
// buffered. Read(5) returns "parti" and drops "al". Only after the clock passes 3000 ms does the
// port give " rest".
TEST_F(SerialTest, TimedOutWaitKeepsWhatArrivedForTheNextRead) {
  device_.onReceive = [](std::string_view, Line& line) {
    line.Send("partial", 5);
    line.Send(" rest", 3000);
  };
  Open();
  Write("x");
  uint64_t start = clock_.NowMs();
  EXPECT_EQ(TSWait(link_, 500, '>'), 0);
  EXPECT_GE(clock_.NowMs() - start, 500u);
  EXPECT_LT(clock_.NowMs() - start, 1000u);
  EXPECT_NE(Log().find("TSWait read 7 bytes, but never found '>' in"), std::string::npos);
  EXPECT_EQ(Read(5), "parti");  // cut to room; the rest is dropped, the port is not read
  clock_.Advance(5000);
  EXPECT_EQ(Read(20), " rest");
}

// The wait times out holding "abc". Read(20) has room to spare, so it returns the buffer and then
// reads the port for "def", which is due at 700 ms and already past.
TEST_F(SerialTest, BufferedTextIsFollowedByFreshBytesWhenNotCut) {
  device_.onReceive = [](std::string_view, Line& line) {
    line.Send("abc", 0);
    line.Send("def", 700);
  };
  Open();
  Write("x");
  EXPECT_EQ(TSWait(link_, 300, '>'), 0);
  clock_.Advance(1000);
  EXPECT_EQ(Read(20), "abcdef");
}

// The search for '>' runs over the byte count, not up to a terminating NUL, so the '>' after "\0"
// is still found.
TEST_F(SerialTest, CharacterAfterANulIsFound) {
  device_.onReceive = [](std::string_view, Line& line) { line.Send(std::string("a\0b>", 4), 5); };
  Open();
  Write("x");
  EXPECT_EQ(TSWait(link_, 500, '>'), '>');
  EXPECT_EQ(Read(20), std::string("a\0b>", 4));
}

// A 400 ms wait never takes a 200 ms rest, while a 2000 ms wait takes at least one.
TEST_F(SerialTest, ShortWaitsNeverRestAndLongWaitsRestBetweenEmptyReads) {
  // Virtual time that remembers each sleep: a read with nothing to read sleeps its 100 ms
  // time-out, a rest between empty reads 200 ms.
  struct SleepLog : VirtualClock {
    void SleepMs(uint32_t ms) override {
      sleeps.push_back(ms);
      VirtualClock::SleepMs(ms);
    }
    // Only 200 ms sleeps count as rests; the 100 ms sleeps are read time-outs.
    int Rests() const { return static_cast<int>(std::count(sleeps.begin(), sleeps.end(), 200u)); }
    std::vector<uint32_t> sleeps;
  } clock;
  ScopedClock use(&clock);
  Open();
  EXPECT_EQ(TSWait(link_, 400, '>'), 0);
  EXPECT_EQ(clock.Rests(), 0);
  EXPECT_EQ(TSWait(link_, 2000, '>'), 0);
  EXPECT_GT(clock.Rests(), 0);
}

TEST_F(SerialTest, ClosedLinkRefusesEveryOperationUnderTheSerialTag) {
  char buf[8];
  size_t n = 0;
  // A link that was never opened has no buffer, so TSRead fails for that reason before it checks
  // whether the port is open.
  EXPECT_EQ(TSRead(link_, buf, sizeof buf, &n), kOutOfMemory);  // never opened: no buffer
  Open();
  ASSERT_EQ(TSClose(link_), 1);
  EXPECT_EQ(TSWrite(link_, "x", 1, &n), kNoAnswer);
  EXPECT_EQ(TSWait(link_, 100, '>'), kNoAnswer);
  char own[kReadBufferSize] = {};
  // A stack buffer gets TSRead past its buffer check to the closed-port check; it is unset again
  // before it goes out of scope.
  link_.readBuffer = own;
  EXPECT_EQ(TSRead(link_, buf, sizeof buf, &n), kNoAnswer);
  link_.readBuffer = nullptr;
  std::string log = Log();
  EXPECT_NE(log.find("TarnSerial: TSWrite tried to write to a closed port"), std::string::npos);
  EXPECT_NE(log.find("TarnSerial: TSWait tried to operate on a closed port"), std::string::npos);
  EXPECT_NE(log.find("TarnSerial: TSRead tried to read from a closed port"), std::string::npos);
}

// Once the cable is pulled, the 5000 ms wait ends with kNoAnswer at once. Reopening fails with
// kNoSuchPort because the backend no longer offers the port.
TEST_F(SerialTest, PulledCableGivesNoAnswerWithoutHanging) {
  device_.onReceive = [](std::string_view, Line& line) { line.Send("ok", 50); };
  Open();
  Write("x");
  backend_.PullCable("ttyUSB0");
  EXPECT_EQ(TSWait(link_, 5000, '>'), kNoAnswer);
  size_t n = 0;
  EXPECT_EQ(TSWrite(link_, "x", 1, &n), kNoAnswer);
  std::string log = Log();
  EXPECT_NE(log.find("TSWait ReadFile failed (error 5)"), std::string::npos);
  EXPECT_NE(log.find("TSWrite WriteFile failed (error 5)"), std::string::npos);
  EXPECT_EQ(TSClose(link_), 1);
  EXPECT_EQ(TSOpen(link_, "ttyUSB0", 9600), kNoSuchPort);  // the adapter is gone
}

// TSHostBaud returns kNoPortNamed before any open, 0 when the rate is already set, and 1 when it
// changes the rate.
TEST_F(SerialTest, HostBaudChangesOnlyWhenNeeded) {
  EXPECT_EQ(TSHostBaud(link_, 9600), kNoPortNamed);
  Open();
  EXPECT_EQ(TSHostBaud(link_, 9600), 0);
  EXPECT_EQ(TSHostBaud(link_, 57600), 1);
  EXPECT_EQ(link_.baud, 57600);
}

// The device echoes every write. At 57600 on the host the echo comes back without its '>'. Back at
// 9600, the flush drops the garbled bytes and the echo arrives whole.
TEST_F(SerialTest, MismatchedRatesGarbleTheLine) {
  device_.onReceive = [](std::string_view bytes, Line& line) { line.Send(bytes, 0); };
  Open();
  ASSERT_EQ(TSHostBaud(link_, 57600), 1);
  Write("hello>");
  EXPECT_EQ(TSWait(link_, 300, '>'), 0);
  ASSERT_EQ(TSHostBaud(link_, 9600), 1);
  TSFlush(link_, FlushMode::kDiscardInput);
  Write("hello>");
  EXPECT_EQ(TSWait(link_, 300, '>'), '>');
  EXPECT_EQ(Read(20), "hello>");
}

TEST(TimingTest, PausesSleepOnTheCurrentClock) {
  VirtualClock clock;
  ScopedClock use(&clock);
  const uint64_t start = clock.NowMs();
  SleepPumping(169);
  // 169 + 1000 = 1169 ms pass on the virtual clock, with no real sleep.
  SleepPumping(1000);
  EXPECT_EQ(clock.NowMs() - start, 1169u);
}

TEST(TimingTest, UtcOffsetFollowsTheZoneAndDaylightSaving) {
  struct Case {
    const char* tz;
    int32_t offset;
  };
  // In POSIX TZ strings the offset sign is inverted, so "EST5" is UTC-5. J1/0 to J365/25 runs from
  // the start of Jan 1 to past the end of Dec 31, so every date is in summer time and the offset
  // is +3 h.
  const Case cases[] = {
      {"UTC", 0},
      {"EST5", -5 * 3600},
      {"IST-5:30", 5 * 3600 + 1800},
      // Daylight saving all year round: standard +2, summer +3.
      {"AAA-2BBB,J1/0,J365/25", 3 * 3600},
  };
  for (const Case& c : cases) {
    // Each case's zone is restored when its scope ends at the close of the iteration.
    test::ScopedTimeZone zone(c.tz);
    EXPECT_EQ(UtcOffsetSeconds(), c.offset) << c.tz;
  }
}

}  // namespace
}  // namespace tarn
