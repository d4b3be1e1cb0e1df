#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host_link/serial.h"
#include "host_link/timing.h"
#include "sdi12/sdi12.h"
#include "sdi12/sdi_log.h"

namespace tarn {

namespace {

// The reader turns '|' into the SDI-12 break that wakes the sensor.
constexpr char kWake[] = "|";
constexpr uint32_t kWakePauseMs = 175;
// Recovery: a longer wake, then the address query to learn whether anyone is there at all.
constexpr int kRecoveryWakes = 3;
constexpr uint32_t kRecoveryWakePauseMs = 30;
constexpr char kAddressQuery[] = "?!";
constexpr uint32_t kAddressQueryTimeoutMs = 500;

constexpr char kReplyEnd = '\r';
// Room ahead of the longest reply for line ends of an earlier one: a sensor ends its reply with
// CR LF, and the LF may arrive only after the line was cleared.
constexpr size_t kStaleLineEndsMax = 2;

// Longest log entry: the calibration commands carry up to 512 characters.
constexpr size_t kLogEntryMax = 1024;

void ClearReply(SdiChannel& channel) {
  std::memset(channel.reply, 0, sizeof channel.reply);
}

// Drops what is pending on the line, so that nothing from an earlier reply is read as the answer
// to the next command.
void ClearLine(SdiChannel& channel) {
  TSFlush(*channel.link, FlushMode::kDiscardInput);
  ClearReply(channel);
}

int Write(SdiChannel& channel, const char* bytes) {
  size_t written = 0;
  return TSWrite(*channel.link, bytes, std::strlen(bytes), &written);
}

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Waits for the end of a reply and takes it into the channel's buffer, without the line ends of
// an earlier reply ahead of it. The count taken (0: nothing came), kSdiNotUnderstood for a reply
// without its closing CR (cut short, or longer than any reply), or the serial layer's code. Each
// failure is logged.
int Receive(SdiChannel& channel, uint32_t timeoutMs, size_t* count) {
  *count = 0;
  int r = TSWait(*channel.link, timeoutMs, kReplyEnd);
  if (r < 0) {
    SdiLog(channel, "SDISendCommand got unexpected response (%d) from TCommWait", r);
    return r;
  }
  char received[kStaleLineEndsMax + kSdiReplyMax];
  size_t got = 0;
  r = TSRead(*channel.link, received, sizeof received, &got);
  if (r < 0) {
    SdiLog(channel, "SDISendCommand got unexpected response (%d) from TCommRead", r);
    return r;
  }
  size_t start = 0;
  while (start < got && IsLineEnd(received[start])) ++start;
  size_t length = std::min(got - start, kSdiReplyMax);
  std::memcpy(channel.reply, received + start, length);
  channel.reply[length] = '\0';
  if (length > 0 && std::memchr(channel.reply, kReplyEnd, length) == nullptr) {
    SdiLog(channel, "SDISendCommand refused a reply without its closing CR \"%s\"", channel.reply);
    ClearReply(channel);
    return kSdiNotUnderstood;
  }
  *count = length;
  return 0;
}

int WriteLogged(SdiChannel& channel, const char* bytes) {
  int r = Write(channel, bytes);
  if (r < 0) SdiLog(channel, "SDISendCommand got unexpected response (%d) from TCommWrite", r);
  return r;
}

// After a command went unanswered: a longer wake and the address query. 1 when the query was
// answered, kSdiNoAnswer when not, or the serial layer's code.
int Recover(SdiChannel& channel) {
  for (int i = 0; i < kRecoveryWakes; ++i) {
    int r = WriteLogged(channel, kWake);
    if (r < 0) return r;
    SleepPumping(kRecoveryWakePauseMs);
  }
  ClearLine(channel);
  int r = WriteLogged(channel, kAddressQuery);
  if (r < 0) return r;
  size_t count = 0;
  r = Receive(channel, kAddressQueryTimeoutMs, &count);
  if (r < 0) return r;
  return count > 0 ? 1 : kSdiNoAnswer;
}

}  // namespace

void SdiLog(const SdiChannel& channel, const char* format, ...) {
  if (channel.log == nullptr) return;
  char entry[kLogEntryMax];
  va_list args;
  va_start(args, format);
  std::vsnprintf(entry, sizeof entry, format, args);
  va_end(args);
  channel.log->WriteEntry(kLogVerbose, kSdiLogTag, "%s", entry);
}

int SDISendCommand(SdiChannel& channel, const char* command, char* reply, size_t* replyLen,
                   uint32_t* elapsedMs) {
  const uint32_t start = MsTick();
  // Stays so when every attempt goes unanswered (also when no attempt is made at all).
  int result = kSdiNoReply;
  size_t received = 0;
  bool wake = true;
  if (channel.link == nullptr || command == nullptr) result = kSdiMissingArgument;

  for (uint32_t attempt = 0; result != kSdiMissingArgument && attempt < channel.tries; ++attempt) {
    if (wake) {
      int w = WriteLogged(channel, kWake);
      if (w < 0) {
        result = w;
        break;
      }
      SleepPumping(kWakePauseMs);
    }
    // Also without the wake: a late reply, or the LF of the recovery's reply, is still there.
    ClearLine(channel);
    int w = WriteLogged(channel, command);
    if (w < 0) {
      result = w;
      break;
    }
    SdiLog(channel, "SDISendCommand sent \"%s\"", command);
    int r = Receive(channel, channel.timeoutMs, &received);
    if (r < 0) {
      result = r;
      break;
    }
    if (received > 0) {
      SdiLog(channel, "SDISendCommand recieved \"%s\"", channel.reply);
      result = 1;
      break;
    }
    // Nothing came. A sensor that answers the address query is there but missed the command;
    // some sensors want the wake, some are upset by it, so the next attempt does the other.
    result = kSdiNoReply;
    r = Recover(channel);
    if (r < 0) {
      result = r;
      break;
    }
    wake = !wake;
  }

  if (elapsedMs != nullptr) *elapsedMs = MsTick() - start;
  if (result < 0) {
    ClearReply(channel);
    if (reply != nullptr && replyLen != nullptr && *replyLen > 0) reply[0] = '\0';
    if (replyLen != nullptr) *replyLen = 0;
    return result;
  }
  if (reply != nullptr && replyLen != nullptr && *replyLen > 0) {
    size_t n = received < *replyLen - 1 ? received : *replyLen - 1;
    std::memcpy(reply, channel.reply, n);
    reply[n] = '\0';
    *replyLen = n;
    if (n < received) {
      SdiLog(channel, "DeviceCommand got %d more bytes than expected (%s)",
             static_cast<int>(received - n), command);
    }
  }
  return static_cast<int>(received);
}

}  // namespace tarn
