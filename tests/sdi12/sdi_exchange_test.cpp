/*
 * Checks SDISendCommand against the fixture's simulated sensor on virtual time: the wake before a
 * command, the reply copied out, retries after silence, the difference between a sensor that never
 * answers and one that answers only the address query, truncation to the caller's buffer, and
 * serial errors. The Send helper hands the fixture's channel to each call and reads back the
 * reply, its length and the time taken.
 */
#include <string>

#include "sdi_fixture.h"

namespace tarn {
namespace {

using sim::SdiSensor;

// What one attempt of "?I!" and its recovery put on the wire.
const std::string kWokenAttempt = "|?I!|||?!";
const std::string kPlainAttempt = "?I!|||?!";

class SdiExchange : public SdiTest {
 protected:
  int Send(const char* command) {
    // replyLen goes in as the room the caller gives, terminator included, and comes back as the
    // characters copied. It must be reset before every call because the last call overwrote it.
    replyLen = sizeof reply;
    return SDISendCommand(channel, command, reply, &replyLen, &elapsedMs);
  }
  char reply[kSdiReplyMax + 1] = {};
  size_t replyLen = 0;
  uint32_t elapsedMs = 0;
};

TEST_F(SdiExchange, WakesSendsAndReturnsTheReply) {
  EXPECT_EQ(Send("?!"), 2);
  EXPECT_STREQ(reply, "0\r");
  EXPECT_EQ(replyLen, 2u);
  // A woken send shows on the wire as a leading '|' before the command, so "|?!" is one wake
  // followed by one command with no retry.
  EXPECT_EQ(Wire(), "|?!");
  // The pause after the wake, then the reply's own delay.
  EXPECT_GE(elapsedMs, 175u);
  EXPECT_LT(elapsedMs, 400u);
  EXPECT_NE(LogText().find("TarnSDI12: SDISendCommand sent \"?!\""), std::string::npos);
  EXPECT_NE(LogText().find("SDISendCommand recieved \"0\r\""), std::string::npos);
}

TEST_F(SdiExchange, MissedCommandIsRecoveredWithoutTheWake) {
  sensor.SetIgnoreFirstAfterWake(true);
  EXPECT_GT(Send("?I!"), 0);
  EXPECT_EQ(std::string(reply), sensor.Identification() + "\r");
  // The first "?I!" after the wake is ignored, so the wire holds one woken attempt, its recovery,
  // then a plain "?I!" that is answered. The reply time-out spent on the missed attempt is why at
  // least 2000 ms pass.
  EXPECT_EQ(Wire(), kWokenAttempt + "?I!");
  EXPECT_GE(elapsedMs, 2000u);
}

TEST_F(SdiExchange, UnansweredCommandAlternatesTheWakeAndGivesUp) {
  sensor.SetMode(SdiSensor::Mode::kAddressQueryOnly);
  EXPECT_EQ(Send("?I!"), kSdiNoReply);
  // Attempts alternate between woken and plain, starting and ending woken, five in all. A sensor
  // that answers only the address query ends in kSdiNoReply with the channel's own reply buffer
  // left empty too.
  EXPECT_EQ(Wire(), kWokenAttempt + kPlainAttempt + kWokenAttempt + kPlainAttempt + kWokenAttempt);
  EXPECT_EQ(replyLen, 0u);
  EXPECT_STREQ(reply, "");
  EXPECT_STREQ(channel.reply, "");
  // Five reply time-outs, on virtual time.
  EXPECT_GE(elapsedMs, 5 * kSdiReplyTimeoutMs);
}

TEST_F(SdiExchange, SilentLineEndsAfterTheFirstRecovery) {
  sensor.SetMode(SdiSensor::Mode::kSilent);
  // When even the recovery gets nothing, the call stops after the first attempt with kSdiNoAnswer,
  // not kSdiNoReply, and never tries the plain form.
  EXPECT_EQ(Send("?I!"), kSdiNoAnswer);
  EXPECT_EQ(Wire(), kWokenAttempt);
  EXPECT_EQ(replyLen, 0u);
}

TEST_F(SdiExchange, SingleTryWithoutAnswerIsAFailure) {
  sensor.SetMode(SdiSensor::Mode::kAddressQueryOnly);
  // Both one try and zero tries still send and end in kSdiNoReply.
  channel.tries = 1;
  EXPECT_EQ(Send("?I!"), kSdiNoReply);
  channel.tries = 0;
  EXPECT_EQ(Send("?I!"), kSdiNoReply);
}

TEST_F(SdiExchange, LongReplyIsCutToTheCallersRoom) {
  sensor.Override("?I!", "0" + std::string(300, 'x') + "\r\n");
  char small[16];
  size_t smallLen = sizeof small;
  // The exchange takes the whole reply up to its CR; the caller gets what fits.
  EXPECT_EQ(SDISendCommand(channel, "?I!", small, &smallLen, nullptr), 302);
  EXPECT_EQ(smallLen, 15u);
  EXPECT_EQ(std::string(small), "0" + std::string(14, 'x'));
  EXPECT_NE(LogText().find("DeviceCommand got 287 more bytes than expected (?I!)"),
            std::string::npos);
  EXPECT_EQ(std::strlen(channel.reply), 302u);
}

TEST_F(SdiExchange, SerialFailuresPassThrough) {
  backend.PullCable(kPort);
  EXPECT_EQ(Send("?I!"), kNoAnswer);
  EXPECT_EQ(replyLen, 0u);
  EXPECT_NE(LogText().find("SDISendCommand got unexpected response (-21) from TCommWrite"),
            std::string::npos);

  // A default SdiChannel has no log or link, so the call is refused with kSdiMissingArgument
  // before anything is sent.
  SdiChannel unlinked;
  EXPECT_EQ(SDISendCommand(unlinked, "?!", nullptr, nullptr, nullptr), kSdiMissingArgument);
}

}  // namespace
}  // namespace tarn
