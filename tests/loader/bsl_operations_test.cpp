// The loader operations against the simulated resident loader, on virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "loader/host_bsl.h"
#include "sim/core/memory_backend.h"
#include "sim/loader/resident_loader.h"
#include "test_support/loader_test_support.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

using sim::ResidentLoader;

// The rate the simulated loader answers at once it runs; SetUp gives it to the device and Connect
// asks for the same rate, while the cases that meet a loader already running ask for 9600 instead.
constexpr int32_t kLoaderBaud = 57600;

// Each test gets a simulated resident loader behind an in-memory serial backend under the port
// name "ttyUSB0", an engine logging verbosely into a temporary file, and a virtual clock, so every
// pause the engine takes costs no real time and elapsed times can be checked exactly.
class LoaderOperationsTest : public ::testing::Test {
 protected:
  // The device has to be attached under its port name before any BSL call opens "ttyUSB0", or the
  // open would find no such port.
  void SetUp() override {
    backend_.Attach("ttyUSB0", &device_);
    link_.backend = &backend_;
    device_.SetLoaderBaud(kLoaderBaud);
  }
  // Reads the whole log again on each call, so Logged sees every line written so far, including
  // lines from earlier operations in the same test.
  std::string Log() { return test::ReadFile(log_.Path()); }
  bool Logged(const std::string& text) { return Log().find(text) != std::string::npos; }
  // Asks for three tries; a successful connection here returns 21, the same value the whole-update
  // test finds in loaderVersion. Being an ASSERT inside a helper, a failure ends only this helper,
  // and the calling test goes on.
  void Connect() { ASSERT_EQ(BSLConnect(link_, "ttyUSB0", kLoaderBaud, true, 3), 21); }
  // Gathers the payloads of the frames the device received with one command letter, in arrival
  // order, so a resent block or address shows up as a repeated entry.
  std::vector<std::string> Payloads(char letter) {
    std::vector<std::string> out;
    for (const auto& c : device_.Commands()) {
      if (c.letter == letter) out.push_back(c.payload);
    }
    return out;
  }
  // The string is kept in text_ so that the pointer handed to the image stays valid for the rest
  // of the test; the image does not own it, and calling again replaces it.
  void UseText(const std::string& text) {
    text_ = text;
    link_.image.text = text_.c_str();
    link_.image.length = static_cast<uint32_t>(text_.size());
  }

  // Members are built in declaration order, and log_ takes its path from dir_, so dir_ has to stay
  // above it.
  test::TempDir dir_;
  VirtualClock clock_;
  // Puts clock_ in use for the fixture's lifetime, so the engine's waits advance virtual time.
  ScopedClock useClock_{&clock_};
  ErrorLog log_{dir_.File("log.txt").c_str(), kLogVerbose, false};
  sim::MemoryBackend backend_;
  ResidentLoader device_;
  HostBSL link_{&log_};
  // Backing storage for UseText.
  std::string text_;
};

// The full sequence a real update takes: connect, erase information memory, erase flash, send the
// program segments, send the vector table and disconnect.
TEST_F(LoaderOperationsTest, WholeUpdateLeavesTheImageInFlash) {
  // An old firmware everywhere the update erases: anything not erased would show through.
  device_.Fill(0x1000, 0x10C0, 0x00);
  // Stops at 0xFA00, where the loader's own area starts, which the update has to leave alone.
  device_.Fill(0x2100, 0xFA00, 0x00);
  device_.Fill(0x10000, 0x1FF00, 0x00);
  // Virtual milliseconds, so the 6000 ms bound below counts only the pauses the engine asks for.
  const uint64_t start = clock_.NowMs();

  Connect();
  EXPECT_EQ(link_.loaderVersion, 21);
  EXPECT_GT(BSLEraseINFO(link_, 0x1000, 3, 64, true), 0);
  EXPECT_GT(BSLEraseFlash(link_, 0x2100, 0x1FF00, true), 0);
  EXPECT_GT(BSLSendFirmware(link_, true), 0);
  EXPECT_GT(BSLSendVectors(link_), 0);
  EXPECT_EQ(BSLDisconnect(link_), 1);
  // A second disconnect finds nothing open and returns 0 rather than failing.
  EXPECT_EQ(BSLDisconnect(link_), 0);

  test::ExpectFlashHoldsImage(link_.image, device_, true);
  EXPECT_EQ(device_.Word(0x1000), 0xFFFF);  // information memory erased
  EXPECT_EQ(device_.Restarts(), 1);
  EXPECT_EQ(device_.BadFrames(), 0);
  // One address frame per segment of the built-in image, in image order and with five digits
  // because extended addressing is on.
  EXPECT_EQ(Payloads('@'), (std::vector<std::string>{"02400", "0FE00", "10000", "0FFC0"}));
  // Traced from the built-in segment sizes: 54784 bytes make 214 blocks of 256, 2 bytes make 1,
  // 65424 bytes make 255 full blocks and one of 144 bytes, 256 in all, and the 32 bytes at 0xFFC0
  // make 1, for 472 in total.
  EXPECT_EQ(Payloads('W').size(), 214u + 1 + 256 + 1);  // 256-byte blocks, short segment ends
  // No erased segment may lie in the loader's area from 0xFA00 up.
  for (uint32_t a : device_.Erased()) EXPECT_FALSE(a >= 0xFA00 && a <= 0xFFFF) << std::hex << a;
  // Waits are the specified pauses only: no per-block sleeping.
  EXPECT_LT(clock_.NowMs() - start, 6000u);

  EXPECT_TRUE(Logged("BSLInvocation successful (1 tries)"));
  EXPECT_TRUE(Logged("BSLConnect connected to device running TarnBSL version 21"));
  // Three 64-byte segments from 0x1000 end at 0x1000 + 3 * 0x40 = 0x10C0, which is the address the
  // log names.
  EXPECT_TRUE(Logged("BSLEraseINFO successful: 3 segments @ 10C0 ("));
  EXPECT_TRUE(Logged("BSLEraseFlash successful: segment 2100 to 1FF00 (0 s)"));
  EXPECT_TRUE(Logged("BSLSendFirmware successful (0 s)"));
  EXPECT_TRUE(Logged("BSLSendVectors successful"));
}

// Erasing 0x2400 to 0x1FFFF has to skip the loader's segments and report progress every ten
// segments.
TEST_F(LoaderOperationsTest, FlashEraseJumpsOverTheLoaderArea) {
  Connect();
  std::vector<uint32_t> reports;
  // The total is the whole span divided by 512, loader area included: (0x1FFFF - 0x2400) / 512 =
  // 237, while only 235 segments are erased. The final report is stored as 9999 so it can be told
  // apart from any count of done segments.
  link_.progress = [&](uint32_t total, uint32_t done, int phase, char op) {
    EXPECT_EQ(op, 'X');
    EXPECT_EQ(total, (0x1FFFFu - 0x2400u) / 512);
    reports.push_back(phase == kProgressFinished ? 9999 : done);
    return true;
  };
  EXPECT_GT(BSLEraseFlash(link_, 0x2400, 0x1FFFF, true), 0);

  std::vector<uint32_t> expected;
  // 0xF800 is the last 512-byte segment below 0xFA00, which gives 107 segments here and 128 from
  // 0x10000, 235 in all.
  for (uint32_t a = 0x2400; a <= 0xF800; a += 512) expected.push_back(a);
  for (uint32_t a = 0x10000; a <= 0x1FE00; a += 512) expected.push_back(a);
  EXPECT_EQ(device_.Erased(), expected);
  EXPECT_EQ(Payloads('X').front(), "02400");
  // Before the 1st, 11th, 21st ... segment, and once at the end.
  ASSERT_EQ(reports.size(), (expected.size() + 9) / 10 + 1);
  EXPECT_EQ(reports[0], 0u);
  EXPECT_EQ(reports[1], 10u);
  EXPECT_EQ(reports.back(), 9999u);
}

TEST_F(LoaderOperationsTest, FlashEraseRefusesTheLoaderAreaAndEmptyRanges) {
  Connect();
  const size_t sent = backend_.Written("ttyUSB0").size();
  // Both a start at 0xFA00 and a start at 0xFFFF lie in the loader's area; a start equal to the
  // end leaves nothing to erase.
  EXPECT_EQ(BSLEraseFlash(link_, 0xFA00, 0x1FFFF, true), kBadArgument);
  EXPECT_EQ(BSLEraseFlash(link_, 0xFFFF, 0x1FFFF, true), kBadArgument);
  EXPECT_EQ(BSLEraseFlash(link_, 0x2400, 0x2400, true), kBadArgument);
  // Refused arguments are caught before any frame goes out, so the port sees no new bytes.
  EXPECT_EQ(backend_.Written("ttyUSB0").size(), sent);
  // Four-digit addresses for devices without extended addressing.
  EXPECT_GT(BSLEraseFlash(link_, 0x1100, 0x1300, false), 0);
  // Without extended addressing the address is written with four digits.
  EXPECT_EQ(Payloads('X'), (std::vector<std::string>{"1100"}));
}

TEST_F(LoaderOperationsTest, BlocksNeverCrossASegmentStart) {
  Connect();
  // 1032 hex characters make 516 bytes at 0x2400, followed by a second segment of 2 bytes at
  // 0x3000.
  UseText("@02400" + std::string(1032, 'A') + "@03000BBBB");
  EXPECT_GT(BSLSendFirmware(link_, false), 0);
  // Only two address frames: blocks inside one segment follow on without a fresh address.
  EXPECT_EQ(Payloads('@'), (std::vector<std::string>{"2400", "3000"}));
  std::vector<size_t> sizes;
  for (const auto& p : Payloads('W')) sizes.push_back(p.size());
  // 516 bytes split into 256, 256 and 4, which is 512, 512 and 8 hex characters; the second
  // segment is its own 4-character block, never joined onto the end of the first.
  EXPECT_EQ(sizes, (std::vector<size_t>{512, 512, 8, 4}));
  test::ExpectFlashHoldsImage(link_.image, device_);
}

TEST_F(LoaderOperationsTest, SegmentsAboveSixtyFourKiBNeedExtendedAddresses) {
  Connect();
  const size_t sent = backend_.Written("ttyUSB0").size();
  // The built-in image has segments above 0xFFFF; without extended addressing they would wrap, so
  // the call is refused before anything is sent.
  EXPECT_EQ(BSLSendFirmware(link_, false), kBadArgument);  // would land at 0x0000
  EXPECT_EQ(backend_.Written("ttyUSB0").size(), sent);
  UseText("");
  EXPECT_EQ(BSLSendFirmware(link_, true), kMissingArgument);
  // Segment text has to begin with '@', so text without it is refused as a bad argument.
  UseText("02400AAAA");
  EXPECT_EQ(BSLSendFirmware(link_, true), kBadArgument);
}

struct BlockFault {
  const char* name;
  // Selects which kind of fault the device gives the third block frame.
  bool drop;  // the reply is lost; otherwise the block is refused with "-"
};

class FailedBlockTest : public LoaderOperationsTest,
                        public ::testing::WithParamInterface<BlockFault> {};

TEST_P(FailedBlockTest, IsResentAfterItsOwnAddress) {
  if (GetParam().drop) {
    // The device drops its reply to the third 'W' frame, or refuses that frame below, and the
    // engine has to resend that block.
    device_.DropReply('W', 3);
  } else {
    device_.RefuseFrame('W', 3);
  }
  Connect();
  EXPECT_GT(BSLSendFirmware(link_, true), 0);
  // The third block of the first segment starts at 0x2400 + 2 * 256.
  const auto addresses = Payloads('@');
  ASSERT_GE(addresses.size(), 2u);
  EXPECT_EQ(addresses[0], "02400");
  // The resend begins with an address frame of its own for the failed block, so the device does
  // not keep writing at whatever address it reached.
  EXPECT_EQ(addresses[1], "02600");
  test::ExpectFlashHoldsImage(link_.image, device_);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedBlockTest,
                         ::testing::Values(BlockFault{"LostReply", true},
                                           BlockFault{"Refused", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderOperationsTest, ProgressHookStopsTheUpload) {
  Connect();
  int calls = 0;
  // The hook sees the image text length as the total and a done count that stays a multiple of
  // 512; it returns true on the first two calls and false on the third.
  link_.progress = [&](uint32_t total, uint32_t done, int phase, char op) {
    EXPECT_EQ(op, 'W');
    EXPECT_EQ(total, link_.image.length);
    EXPECT_EQ(done % 512, 0u);
    EXPECT_EQ(phase, kProgressRunning);
    return ++calls < 3;
  };
  EXPECT_EQ(BSLSendFirmware(link_, true), kStoppedByUser);
  EXPECT_EQ(calls, 3);
  // After three calls only one block has gone out, because the hook's refusal keeps the pending
  // block from being sent.
  EXPECT_EQ(Payloads('W').size(), 1u);  // the block pending at the stop is not sent
  EXPECT_TRUE(Logged("BSLSendFirmware failed with error -40 (0 s)"));

  // A hook that always refuses stops the erase before its first segment, so nothing is erased.
  link_.progress = [](uint32_t, uint32_t, int, char) { return false; };
  EXPECT_EQ(BSLEraseFlash(link_, 0x2400, 0x3000, true), kStoppedByUser);
  EXPECT_TRUE(device_.Erased().empty());
}

TEST_F(LoaderOperationsTest, EveryStepGivesUpAfterItsTries) {
  Connect();
  // From here on the device answers nothing, so every operation has to run out of tries and then
  // give up.
  device_.SetSilent(true);
  const uint64_t start = clock_.NowMs();
  EXPECT_EQ(BSLEraseINFO(link_, 0x1000, 3, 64, true), kNoAnswer);
  // Three attempts, each waiting at least 1000 ms and followed by the 175 ms pause.
  const std::string& sent = backend_.Written("ttyUSB0");
  size_t frames = 0;
  // Counts each appearance of the information-erase frame in the bytes written to the port;
  // searching from at + 1 finds every copy, including copies that lie back to back.
  for (size_t at = sent.find("X01000."); at != std::string::npos;
       at = sent.find("X01000.", at + 1)) {
    ++frames;
  }
  EXPECT_EQ(frames, 3u);
  // At least 3 * (1000 + 175) = 3525 virtual milliseconds.
  EXPECT_GE(clock_.NowMs() - start, 3u * (1000 + 175));
  EXPECT_TRUE(Logged("BSLEraseINFO failed with error -21 ("));
  EXPECT_EQ(BSLSendVectors(link_), kNoAnswer);
  EXPECT_TRUE(Logged("BSLSendVectors failed with error -21"));
  EXPECT_EQ(BSLSendAddress(link_, 0x2400, true), kNoAnswer);
  EXPECT_TRUE(Logged("BSLSendAddress (02400) failed with error -21"));
  EXPECT_EQ(BSLSendFirmware(link_, true), kNoAnswer);
  EXPECT_TRUE(Logged("BSLSendFirmware failed with error -21"));
}

// One connection scenario: how the device starts and answers the boot request, whether it stays
// silent, the rate used for both device and engine, and the expected result and log line.
struct ConnectCase {
  const char* name;
  ResidentLoader::State state;
  ResidentLoader::BootAnswer answer;
  bool silent;
  int32_t loaderBaud;
  int rc;
  const char* logged;
};

class ConnectTest : public LoaderOperationsTest,
                    public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectTest, ReachesTheLoaderOrSaysWhy) {
  const ConnectCase& c = GetParam();
  device_.SetState(c.state);
  device_.SetBootAnswer(c.answer);
  device_.SetSilent(c.silent);
  device_.SetLoaderBaud(c.loaderBaud);
  EXPECT_EQ(BSLConnect(link_, "ttyUSB0", c.loaderBaud, true, 3), c.rc);
  EXPECT_TRUE(Logged(c.logged)) << Log();
  // The engine counts as connected, with its port left open, only on success; every failing case
  // closes the port.
  EXPECT_EQ(link_.connected, c.rc > 0);
  EXPECT_EQ(link_.IsOpen(), c.rc > 0);
  if (c.rc > 0) {
    EXPECT_EQ(device_.CurrentState(), ResidentLoader::State::kConnected);
  }
}

using State = ResidentLoader::State;
using Answer = ResidentLoader::BootAnswer;
// Each case is named by its name field, which gtest uses as the test name.
INSTANTIATE_TEST_SUITE_P(
    Devices, ConnectTest,
    ::testing::Values(
        ConnectCase{"Application", State::kApplication, Answer::kAccept, false, kLoaderBaud, 21,
                    "BSLInvocation successful (1 tries)"},
        // A loader left running answers the boot request with "?": no handshake is needed.
        ConnectCase{"LoaderRunning", State::kConnected, Answer::kAccept, false, 9600, 21,
                    "BSLInvocation found the TarnBSL already active"},
        // At its own rate it does not understand the boot request; the check finds it.
        ConnectCase{"LoaderRunningFaster", State::kConnected, Answer::kAccept, false, kLoaderBaud,
                    21, "BSLCheck found the TarnBSL already active"},
        ConnectCase{"LoaderWaiting", State::kWaiting, Answer::kAccept, false, 9600, 21,
                    "BSLInvocation successful (1 tries)"},
        ConnectCase{"Refused", State::kApplication, Answer::kError, false, kLoaderBaud,
                    kLoaderRefused, "BSLConnect failed to connect to device (error -110)"},
        ConnectCase{"NoLoader", State::kApplication, Answer::kMissing, false, kLoaderBaud,
                    kNoWorkingLoader, "BSLInvocation failed with error -112"},
        ConnectCase{"Silent", State::kApplication, Answer::kAccept, true, kLoaderBaud,
                    kNoWorkingLoader, "BSLCheck didn't get a response from the TarnBSL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoaderOperationsTest, ConnectWithoutPortOrTries) {
  // An empty port name is refused as missing, an unknown name fails while opening, and zero tries
  // makes no attempt at all; none of them leaves a port open.
  EXPECT_EQ(BSLConnect(link_, "", kLoaderBaud, true, 3), kMissingArgument);
  EXPECT_EQ(BSLConnect(link_, "ttyUSB7", kLoaderBaud, true, 3), kNoSuchPort);
  EXPECT_TRUE(Logged("BSLConnect received error while opening serial port (-2)"));
  EXPECT_EQ(BSLConnect(link_, "ttyUSB0", kLoaderBaud, true, 0), kNoAttempt);
  EXPECT_FALSE(link_.IsOpen());
}

TEST_F(LoaderOperationsTest, LostHandshakeReplyIsRetried) {
  // The first "g" answer is lost: the next attempt finds the loader already started.
  device_.DropReply('g', 1);
  Connect();
  EXPECT_TRUE(Logged("BSLCheck found the TarnBSL already active"));
  // Two handshake frames: the one whose answer was lost and the retry.
  EXPECT_EQ(Payloads('g').size(), 2u);
}

TEST_F(LoaderOperationsTest, CheckTellsRunningFromWaitingFromNothing) {
  struct Case {
    State state;
    int rc;
  };
  for (const Case& c :
       {Case{State::kConnected, kLoaderRunning}, Case{State::kWaiting, kLoaderWaiting},
        Case{State::kApplication, kNoAnswer}}) {
    device_.SetState(c.state);
    // A device still in the application is asked at 9600 and the others at the loader's rate; even
    // the kNoAnswer case leaves the link connected, so each round has to disconnect before the
    // next.
    EXPECT_EQ(BSLCheck(link_, "ttyUSB0", c.state == State::kApplication ? 9600 : kLoaderBaud),
              c.rc);
    EXPECT_TRUE(link_.connected);
    EXPECT_EQ(BSLDisconnect(link_), 1);
  }
  EXPECT_TRUE(Logged("BSLCheck found the TarnBSL already active"));
  EXPECT_TRUE(Logged("BSLCheck found the TarnBSL waiting for a connection"));
  // An unknown port fails in the open, before any check is made.
  EXPECT_EQ(BSLCheck(link_, "ttyUSB9", kLoaderBaud), kNoSuchPort);
  EXPECT_TRUE(Logged("BSLCheck received error while opening serial port (-2)"));
}

}  // namespace
}  // namespace tarn
