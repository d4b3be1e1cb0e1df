// Loader frames with known answers, and the one exchange that carries them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "loader/bsl_frame.h"
#include "loader/host_bsl.h"
#include "sim/core/memory_backend.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

// Keeps only the n bytes that BuildBSLFrame reports, so a refused payload gives an empty string.
std::string Frame(char letter, const std::string& payload) {
  char frame[kBSLBufferSize];
  const size_t n = BuildBSLFrame(letter, payload, frame);
  return std::string(frame, n);
}

TEST(BSLFrame, KnownAnswers) {
  // The four hex digits are the sum of every character before them, the point included. 'g' 103
  // plus '.' 46 is 149, 0x0095; "@C000" sums 64 + 67 + 3 × 48 + 46 = 321, 0x0141.
  EXPECT_EQ(Frame('g', ""), "g.0095\r");
  EXPECT_EQ(Frame('@', "C000"), "@C000.0141\r");
  EXPECT_EQ(Frame('X', "02400"), "X02400.017C\r");
  EXPECT_EQ(Frame('X', "2400"), "X2400.014C\r");
  EXPECT_EQ(Frame('V', std::string(64, 'F')), "V" + std::string(64, 'F') + ".1204\r");
  // The sum wraps at 65535, not 65536: 87 + 512 * 255 + 46 = 130693.
  EXPECT_EQ(BSLChecksum('W', std::string(512, '\xFF')), 0xFE86);
  // A 512-byte payload gives a 519-byte frame: the letter, the payload, the point, four digits and
  // CR. One byte more and BuildBSLFrame returns 0.
  EXPECT_EQ(Frame('W', std::string(512, 'A')).size(), 519u);
  char frame[kBSLBufferSize];
  EXPECT_EQ(BuildBSLFrame('W', std::string(513, 'A'), frame), 0u);
}

TEST(BSLFrame, WordsArePaddedToTheirWidthAndMustFitAFrame) {
  char payload[kBSLMaxPayload + 1];
  const uint32_t address = 0x2400;
  // Words are written in hex at least four digits wide, or five with the wide flag. A value
  // needing more digits is not cut, so 0x12345 still gives five.
  EXPECT_EQ(FormatBSLWords(&address, 1, false, payload), 4);
  EXPECT_STREQ(payload, "2400");
  EXPECT_EQ(FormatBSLWords(&address, 1, true, payload), 5);
  EXPECT_STREQ(payload, "02400");
  const uint32_t wide = 0x12345;
  EXPECT_EQ(FormatBSLWords(&wide, 1, false, payload), 5);
  EXPECT_STREQ(payload, "12345");

  const std::vector<uint32_t> many(129, 0xFFFF);
  // 128 four-digit words fill the 512-character payload exactly.
  EXPECT_EQ(FormatBSLWords(many.data(), 128, false, payload), 512);
  EXPECT_EQ(FormatBSLWords(many.data(), 129, false, payload), kBadArgument);
  EXPECT_EQ(FormatBSLWords(many.data(), 128, true, payload), kBadArgument);  // 640 digits
}

TEST(BSLFrame, RepliesAreJudgedByTheirFirstTwoCharacters) {
  struct Case {
    std::string reply;
    int rc;
  };
  // A reply with '+' in its first two characters returns its length, so "\r+" gives 2. Any other
  // non-empty reply is kRefused, and an empty one is kNoAnswer.
  for (const Case& c : std::vector<Case>{{"+\r", 2},
                                         {"+21+\r", 5},
                                         {"\r+", 2},
                                         {"+", 1},
                                         {"?\r", kRefused},
                                         {"-\r", kRefused},
                                         {"OK\r", kRefused},
                                         {"", kNoAnswer}}) {
    EXPECT_EQ(ClassifyBSLReply(c.reply.data(), c.reply.size()), c.rc) << c.reply;
  }
}

class BSLCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.Attach("ttyUSB0", &device_);
    link_.backend = &backend_;
    ASSERT_EQ(TSOpen(link_, "ttyUSB0", 9600), 1);
    link_.connected = true;
  }
  const std::string& Sent() { return backend_.Written("ttyUSB0"); }
  std::string Log() { return test::ReadFile(log_.Path()); }

  // Members are built in declaration order, so dir_ must come before log_, whose path it supplies,
  // and log_ before link_.
  test::TempDir dir_;
  VirtualClock clock_;
  ScopedClock useClock_{&clock_};
  ErrorLog log_{dir_.File("log.txt").c_str(), kLogVerbose, false};
  sim::MemoryBackend backend_;
  sim::ScriptedDevice device_;
  HostBSL link_{&log_};
  char reply_[kBSLReplyMax + 1] = {};
  uint32_t ms_ = 0;
};

TEST_F(BSLCommandTest, VersionCommandIsSentAsOneFrame) {
  device_.Expect("g.0095\r", "+21+\r", 5);
  EXPECT_EQ(BSLCommand(link_, 'g', nullptr, 0, '\r', reply_, &ms_), 5);
  EXPECT_EQ(Sent(), "g.0095\r");
  EXPECT_STREQ(reply_, "+21+\r");
  EXPECT_LT(ms_, 200u);
}

TEST_F(BSLCommandTest, WordsCommandUsesTheGivenWidth) {
  device_.Expect("X2400.014C\r", "+\r").Expect("X02400.017C\r", "+\r");
  const uint32_t address = 0x2400;
  EXPECT_EQ(BSLCommandWords(link_, 'X', &address, 1, '\r', reply_, &ms_, false), 2);
  EXPECT_EQ(BSLCommandWords(link_, 'X', &address, 1, '\r', reply_, &ms_, true), 2);
  EXPECT_TRUE(device_.Finished());
}

TEST_F(BSLCommandTest, VectorsWaitForThePlusSign) {
  const std::vector<uint32_t> vectors(16, 0xFFFF);
  // Passing '+' as the end character lets the exchange finish on the plus sign alone.
  device_.Expect("V" + std::string(64, 'F') + ".1204\r", "+");  // no CR follows
  EXPECT_EQ(BSLCommandWords(link_, 'V', vectors.data(), 16, '+', reply_, &ms_, false), 1);
  EXPECT_LT(ms_, 1000u);
}

TEST_F(BSLCommandTest, RefusalsAndSilence) {
  // "\r+\r" is accepted because its second character is '+', and the call returns its length, 3.
  device_.Expect("@", "\r+\r").Expect("@", "?\r");
  EXPECT_EQ(BSLCommand(link_, '@', "2400", 4, '\r', reply_, &ms_), 3);
  EXPECT_EQ(BSLCommand(link_, '@', "2400", 4, '\r', reply_, &ms_), kRefused);
  EXPECT_STREQ(reply_, "?\r");

  const uint32_t address = 0x2400;
  // No reply is scripted for this third command. The call waits at least a second, returns
  // kNoAnswer, and logs the letter with the address in its five-digit form.
  EXPECT_EQ(BSLCommandWords(link_, 'X', &address, 1, '\r', reply_, &ms_, true, 0x2400), kNoAnswer);
  EXPECT_GE(ms_, 1000u);
  EXPECT_NE(Log().find("TarnBSL: BSLCommand 'X' at 02400 failed with error -21"),
            std::string::npos);
}

// Every refusal here comes before anything is written: a payload over 512, 129 words, '@' with no
// payload, no reply buffer, and a closed link.
TEST_F(BSLCommandTest, BadArgumentsAndAClosedLinkSendNothing) {
  const std::string tooLong(513, 'A');
  EXPECT_EQ(BSLCommand(link_, 'W', tooLong.data(), tooLong.size(), '\r', reply_, &ms_),
            kBadArgument);
  const std::vector<uint32_t> values(129, 0);
  EXPECT_EQ(BSLCommandWords(link_, 'V', values.data(), values.size(), '+', reply_, &ms_, false),
            kBadArgument);
  EXPECT_EQ(BSLCommand(link_, '@', nullptr, 0, '\r', reply_, &ms_), kMissingArgument);
  EXPECT_EQ(BSLCommand(link_, 'g', nullptr, 0, '\r', nullptr, &ms_), kMissingArgument);
  link_.connected = false;
  EXPECT_EQ(BSLCommand(link_, 'g', nullptr, 0, '\r', reply_, &ms_), kNoAnswer);
  EXPECT_EQ(Sent(), "");
}

TEST_F(BSLCommandTest, APulledCableIsReportedWithTheFailingStep) {
  backend_.PullCable("ttyUSB0");
  // With the cable pulled, the write itself fails, and the log names TCommWrite as the failing
  // step.
  EXPECT_EQ(BSLCommand(link_, 'g', nullptr, 0, '\r', reply_, &ms_), kNoAnswer);
  EXPECT_NE(Log().find("BSLCommand got unexpected response (-21) from TCommWrite"),
            std::string::npos);
}

}  // namespace
}  // namespace tarn
