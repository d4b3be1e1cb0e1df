/*
 * Sets up, configures and tears down the per-connection DeviceLink, and runs the command exchange
 * the other routines go through. InitDeviceLink allocates the two buffers and lends the serial
 * buffer to the serial layer. DeviceOptions checks and installs the try counts, trace mode and
 * extra wait. DeviceCommand writes a command, waits for the prompt character and reads, then sorts
 * the answer into echo, device error, empty or data, retrying up to currentTries. FreeDeviceLink
 * undoes InitDeviceLink and disconnects first. The logging, tracing and progress helpers do
 * nothing when their log or hook is missing.
 */
#include "device_library/device_link.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "device_library/connect.h"
#include "device_library/device_codes.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"

namespace tarn {

namespace {

// Pause after an attempt that read zero bytes, so the next try does not follow at once.
constexpr uint32_t kEmptyTryPauseMs = 50;

// The index is the host baud code: code 2 is 9600 (kBaudCode9600), and code 0 maps to rate 0.
constexpr int32_t kHostBaudRates[kBaudCodeCount] = {0,     1200,   9600,   19200, 38400,
                                                    57600, 115200, 230400, 460800};

// Words a logger takes as commands; a logger named like one would be unreachable by name.
constexpr const char* kReservedNames[] = {
    "ERROR", "Unsupported", "volt",   "show", "yes",  "hertz", "time", "dump", "erase",
    "login", "logout",      "query",  "help", "temp", "scan",  "term", "ping", "post",
    "get",   "set",         "teltst", "ack",  "nack", "OK",    "boot"};

// Byte-wise search over a length-bounded buffer that need not be terminated. An empty needle, or
// one longer than the haystack, never matches. E.g. hay "set\r>" (len 5) and needle "set\r" (n 4)
// match at i 0.
bool Contains(const char* hay, size_t hayLen, const char* needle) {
  size_t n = std::strlen(needle);
  if (n == 0 || n > hayLen) return false;
  for (size_t i = 0; i + n <= hayLen; ++i) {
    if (hay[i] == needle[0] && std::memcmp(hay + i, needle, n) == 0) return true;
  }
  return false;
}

}  // namespace

// Codes outside 0..8 give -1, so a caller can reject a bad code without indexing the table.
int32_t HostBaudRate(int code) {
  if (code < 0 || code >= kBaudCodeCount) return -1;
  return kHostBaudRates[code];
}

void LogDevice(const DeviceLink& link, LogLevel level, const char* format, ...) {
  // Formatting is skipped when no log is attached or the level is above the log's threshold. Text
  // longer than 1023 bytes is cut by vsnprintf.
  if (!link.log || level > link.log->Level()) return;
  char message[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  // Passed through "%s" so that a '%' in the already formatted text is not read as a format again.
  link.log->WriteEntry(level, link.portName, "%s", message);
}

void TraceCommand(DeviceLink& link, const char* text) {
  if ((link.options.traceMode == 2 || link.options.traceMode == 3) && link.traffic) {
    link.traffic(text);
  }
}

void TraceAnswer(DeviceLink& link, const char* text) {
  if ((link.options.traceMode == 1 || link.options.traceMode == 3) && link.traffic) {
    link.traffic(text);
  }
}

bool ReportProgress(DeviceLink& link, uint32_t total, uint32_t done, int phase) {
  // With the hook option off or no hook set, the answer is true, so the caller always goes on.
  if (!link.options.progressHook || !link.progress) return true;
  return link.progress(total, done, phase);
}

// Unsigned subtraction keeps the difference right across one wrap of the tick counter.
int ElapsedMs(uint32_t start) {
  return static_cast<int>(MsTick() - start);
}

// Resets every field to its default before allocating. If either allocation fails, both status and
// the return value are kOutOfMemory, and DeviceCommand will refuse to run.
int InitDeviceLink(DeviceLink& link, ErrorLog* log) {
  link.log = log;
  link.options = LinkOptions{};
  link.currentTries = kDefaultSerialTries;
  link.settings = LoggerSettings{};
  link.request = ConnectRequest{};
  link.resetCount = 0;
  link.baud = 0;
  link.portName[0] = '\0';
  link.answerBuffer.reset(new (std::nothrow) char[kAnswerBufferSize]);
  link.serialBuffer.reset(new (std::nothrow) char[kSerialBufferSize]);
  if (!link.answerBuffer || !link.serialBuffer) {
    link.status = kOutOfMemory;
    return link.status;
  }
  link.answerBuffer[0] = '\0';
  std::memset(link.serialBuffer.get(), 0, kSerialBufferSize);
  // The serial layer fills our buffer instead of allocating its own.
  link.readBuffer = link.serialBuffer.get();
  // readBuffer points into serialBuffer, which the link frees itself, so the serial layer must not
  // free it.
  link.ownsReadBuffer = false;
  link.status = 1;
  return link.status;
}

void FreeDeviceLink(DeviceLink* link, bool deleteSelf) {
  if (!link) return;
  if (link->Connected()) {
    // Cleared first so the disconnect is not asked to leave the port open.
    link->options.keepPortOpen = 0;
    DisconnectDevice(*link, false);
  }
  if (link->IsOpen()) TSClose(*link);
  // readBuffer is cleared before serialBuffer is freed, so no pointer to freed memory remains.
  if (!link->ownsReadBuffer) link->readBuffer = nullptr;
  link->answerBuffer.reset();
  link->serialBuffer.reset();
  if (deleteSelf) delete link;
}

// With set false, the current options are copied out and 1 is returned. With set, any out-of-range
// value is refused and nothing changes. Zero tries become the defaults, and currentTries follows
// the link kind; e.g. radioTries 0 on a radio link gives 5 tries.
int DeviceOptions(DeviceLink& link, LinkOptions& options, bool set) {
  if (!set) {
    options = link.options;
    return 1;
  }
  if (options.serialTries > kMaxTries || options.radioTries > kMaxTries || options.traceMode > 3 ||
      options.extraWait > kMaxExtraWaitMs) {
    return kBadArgument;
  }
  link.options = options;
  if (link.options.serialTries == 0) link.options.serialTries = kDefaultSerialTries;
  if (link.options.radioTries == 0) link.options.radioTries = kDefaultRadioTries;
  link.currentTries = link.RadioLink() ? link.options.radioTries : link.options.serialTries;
  return 1;
}

// Each attempt flushes stale input, writes, waits up to timeoutMs plus extraWait for waitChar,
// then reads. A write, wait or read error ends the loop at once. An empty read or a device-error
// answer is tried again. An echo or any other answer ends the loop.
int DeviceCommand(DeviceLink& link, const char* command, char waitChar, uint32_t timeoutMs,
                  char* answer, size_t* answerLen, uint32_t* elapsedMs) {
  uint32_t start = MsTick();
  if (elapsedMs) *elapsedMs = 0;
  if (answer && !answerLen) return kMissingArgument;
  size_t capacity = answer ? *answerLen : 0;
  if (answerLen) *answerLen = 0;
  if (answer && capacity > 0) answer[0] = '\0';
  if (!command || command[0] == '\0') return kMissingArgument;
  if (!link.answerBuffer) return kOutOfMemory;

  char* raw = link.answerBuffer.get();
  size_t commandLen = std::strlen(command);
  // A zero try count still gets one attempt.
  uint32_t tries = link.currentTries > 0 ? link.currentTries : 1;
  uint32_t emptyTries = 0;
  size_t received = 0;
  int result = kNoAnswer;
  for (uint32_t attempt = 0; attempt < tries; ++attempt) {
    TSFlush(link, FlushMode::kDiscardInput);
    raw[0] = '\0';
    received = 0;

    int rc = TSWrite(link, command, commandLen, nullptr);
    TraceCommand(link, command);
    if (rc < 0) {
      LogDevice(link, kLogVerbose, "DeviceCommand got unexpected response (%d) from TCommWrite",
                rc);
      result = rc;
      break;
    }
    rc = TSWait(link, timeoutMs + link.options.extraWait, waitChar);
    if (rc < 0) {
      LogDevice(link, kLogVerbose, "DeviceCommand got unexpected response (%d) from TCommWait", rc);
      result = rc;
      break;
    }
    // One byte is held back for the terminator written below.
    rc = TSRead(link, raw, kAnswerBufferSize - 1, &received);
    if (rc < 0) {
      LogDevice(link, kLogVerbose, "DeviceCommand got unexpected response (%d) from TCommRead", rc);
      result = rc;
      received = 0;
      break;
    }
    if (received == 0) {
      ++emptyTries;
      SleepPumping(kEmptyTryPauseMs);
      result = kNoAttempt;
      continue;
    }
    raw[received] = '\0';
    TraceAnswer(link, raw);
    // Hearing our own command text means something on the line reflects it, so retrying would not
    // help.
    if (Contains(raw, received, command)) {
      LogDevice(link, kLogFailures,
                "DeviceCommand is hearing echoed commands -- device is broken? Relay active?");
      result = kEchoHeard;
      break;
    }
    // Any '?' anywhere in the answer counts as a device error, as do ERROR and Unsupported. These
    // are retried, and if the last try is one, kDeviceError is returned.
    if (Contains(raw, received, "ERROR") || std::memchr(raw, '?', received) ||
        Contains(raw, received, "Unsupported")) {
      result = kDeviceError;
      continue;
    }
    result = static_cast<int>(received);
    break;
  }

  if (elapsedMs) *elapsedMs = static_cast<uint32_t>(ElapsedMs(start));
  // Only when every attempt read nothing is the result kNoAnswer. Otherwise the last attempt's
  // code stands, e.g. kDeviceError after an empty read then an ERROR.
  if (emptyTries == tries) result = kNoAnswer;
  if (result < 0) return result;

  if (answer && capacity > 0) {
    // The copy is cut to capacity-1 bytes. With capacity 10 and 25 bytes received, 9 bytes are
    // copied and a surplus of 16 is logged, while the return value stays 25.
    size_t n = received < capacity - 1 ? received : capacity - 1;
    std::memcpy(answer, raw, n);
    answer[n] = '\0';
    *answerLen = n;
    if (n < received) {
      LogDevice(link, kLogVerbose, "DeviceCommand got %d more bytes than expected (%s)",
                static_cast<int>(received - n), command);
    }
  }
  // An answer starting "\r\r>" gives kEmptyAnswer, even though the caller's buffer has already
  // been filled.
  if (received >= 3 && raw[0] == '\r' && raw[1] == '\r' && raw[2] == '>') {
    LogDevice(link, kLogVerbose, "DeviceCommand: device returned empty answer");
    return kEmptyAnswer;
  }
  return result;
}

// The link is not used. The checks run in order (empty, too long, reserved word, then byte by
// byte), so the first rule broken decides the code. E.g. "a b?" fails on the blank with
// kNameBadByte before reaching the '?'.
int CheckDeviceName(const DeviceLink& link, const char* name) {
  (void)link;
  if (!name || name[0] == '\0') return kNameEmpty;
  // A name field holds at most nine bytes; one filled to the end without a terminator (a damaged
  // settings record) is too long, and nothing past it may be read.
  size_t len = strnlen(name, kDeviceNameMax + 1);
  if (len > kDeviceNameMax) return kNameTooLong;
  for (const char* word : kReservedNames) {
    // Reserved words match only exactly and case-sensitively: "show" is refused, while "Show"
    // passes.
    if (std::strcmp(name, word) == 0) return kNameReserved;
  }
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c <= 0x20 || c == 0x7F || c == 0xFF) return kNameBadByte;
    if (std::strchr("?\\\"/<>*|:;,", c)) return kNameBadSymbol;
    // Bytes above 0x7F reach this test only when they are not 0xFF, which was already caught as a
    // bad byte.
    if (c > 0x7F) return kNameNotAscii;
  }
  return 1;
}

}  // namespace tarn
