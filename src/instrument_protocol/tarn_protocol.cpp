/*
 * Drives a connected instrument over the device link: connecting and identifying it, logging in
 * and out, checking its firmware, erasing its data, reading its battery, setting its clock, and
 * reading values and its serial number. Most commands go through Exchange, which sends a line and
 * reads up to the prompt, and which turns a reply carrying a NUL into kNotUnderstood so callers
 * try again. TPConnect fills protocol.type and protocol.identity, and most later calls branch on
 * them. Value readers retry a fixed number of times and log each outcome through LogProtocol.
 */
#include "instrument_protocol/tarn_protocol.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "device_library/connect.h"
#include "device_library/device_settings.h"
#include "device_library/settings_commands.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "instrument_protocol/calendar.h"
#include "instrument_protocol/settings_file.h"

namespace tarn {

namespace {

// Reply buffer sizes; Exchange empties the first byte of the buffer on failure, so a failed reply
// always reads as an empty string.
constexpr size_t kShortReply = 32;
constexpr size_t kPostReply = 64;
constexpr size_t kValueReply = 512;
constexpr size_t kUntilOkReply = 128;

// Each login attempt spends one byte gap per character of the login line, then one more gap,
// before its closing exchange gets up to kLoginTimeoutMs.
constexpr uint32_t kLoginSettleMs = 1000;
constexpr uint32_t kLoginByteGapMs = 250;
constexpr uint32_t kLoginTimeoutMs = 6000;
constexpr int kLoginAttempts = 3;
constexpr uint32_t kLogoutTimeoutMs = 2000;
constexpr uint32_t kDisconnectSettleMs = 100;
constexpr uint32_t kPostTimeoutMs = 7000;
constexpr uint32_t kPostPauseMs = 1000;
constexpr int kPostAttempts = 3;
constexpr uint32_t kEraseTimeoutMs = 17000;
constexpr uint32_t kBatteryTimeoutMs = 2000;
constexpr uint32_t kSetTimeTimeoutMs = 20000;
constexpr int kValueAttempts = 3;
constexpr uint32_t kUntilOkTimeoutMs = 7000;
constexpr uint32_t kUntilOkPauseMs = 1000;
constexpr int kUntilOkAttempts = 3;

// 10957 days (30 years plus 7 leap days) of 86400 seconds; LocalTarnSeconds subtracts it to move a
// Unix count onto the device's later epoch.
constexpr long kSeconds1970To2000 = 946684800;

// Types whose data TPEraseData erases through EraseData on the link rather than by a text answer.
bool IsLoggerRow(int type) {
  return type == kInstrumentVk2b || type == kInstrumentVk20 || type == kInstrumentFernpost ||
         type == kInstrumentMq7 || type == kInstrumentZrl2;
}

// Types whose clock TPSetTime sets with a "set -sec" line; every other type goes through
// DeviceTime.
bool KeepsSecondsClock(int type) {
  return type == kInstrumentLumora || type == kInstrumentSorbex || type == kInstrumentHydrel4 ||
         type == kInstrumentQsa || type == kInstrumentPletnode || type == kInstrumentHydrel4Tdl ||
         type == kInstrumentImbrix;
}

// Types TPEraseData erases by answering "yes"; a type in neither this list nor IsLoggerRow gets
// kNotSupported.
bool ErasesWithYes(int type) {
  return type == kInstrumentTq9Pro || type == kInstrumentLumora || type == kInstrumentGasgauge ||
         type == kInstrumentSorbex || type == kInstrumentQuillbox || type == kInstrumentHydrel4 ||
         type == kInstrumentQsa || type == kInstrumentHydrel4Tdl || type == kInstrumentImbrix;
}

// Unsigned subtraction keeps the span right across a wrap of the tick: start 0xFFFFFF00 and now
// 0x100 give 512.
int Elapsed(uint32_t start) {
  return static_cast<int>(MsTick() - start);
}

// One exchange with the prompt as the end of the reply.
// Replies that are only searched for a word (login, erase) keep what follows a noise NUL.
enum class Noise { kRefused, kSkipped };

// length goes in as the buffer's capacity and is then used as the reply's length by the NUL scans
// below.
int Exchange(TarnProtocol& protocol, const char* line, uint32_t timeoutMs, char* reply,
             size_t capacity, uint32_t* elapsedMs = nullptr, Noise noise = Noise::kRefused) {
  size_t length = capacity;
  uint32_t elapsed = 0;
  int r = DeviceCommand(protocol.link, line, kPrompt, timeoutMs, reply, &length, &elapsed);
  if (elapsedMs != nullptr) *elapsedMs = elapsed;
  // In kSkipped mode each NUL within the reply becomes 0x7F so strstr can search past it; the last
  // byte of the buffer is left untouched.
  if (r > 0 && reply != nullptr && noise == Noise::kSkipped) {
    for (size_t i = 0; i < length && i + 1 < capacity; ++i)
      if (reply[i] == '\0') reply[i] = '\x7F';
  }
  // The instruments answer in text: a NUL is line noise, and would hide the rest of the reply
  // from every parser. Such a reply counts as not understood, so the caller tries again.
  if (r > 0 && reply != nullptr && std::memchr(reply, '\0', length) != nullptr) {
    LogProtocol(protocol, kLogVerbose, "Exchange heard noise in the answer to \"%s\"", line);
    r = kNotUnderstood;
  }
  // A failed exchange leaves an empty reply, so a caller that logs or searches it never reads
  // stale bytes.
  if (r <= 0 && reply != nullptr && capacity > 0) reply[0] = '\0';
  return r;
}

}  // namespace

// sdi is only handed the log and the address of link here; the link itself is set up in the body.
TarnProtocol::TarnProtocol(ErrorLog* protocolLog) : sdi(protocolLog, &link), log(protocolLog) {
  InitDeviceLink(link, protocolLog);
}

TarnProtocol::~TarnProtocol() {
  equationSet.Clear();
  userSet.Clear();
  FreeDeviceLink(&link, false);
}

// Zeroes both settings structures bytewise and empties both sets, so nothing from a previous
// device stays held.
void TarnProtocol::ClearSettings() {
  std::memset(&snapshot, 0, sizeof snapshot);
  std::memset(&settings, 0, sizeof settings);
  settingsHeld = false;
  heldMask = 0;
  equationSet.Clear();
  userSet.Clear();
}

// Messages longer than the 2048-byte buffer are cut by vsnprintf; the text is passed on through
// "%s" so a percent sign in it is not read as a format again.
void LogProtocol(const TarnProtocol& protocol, LogLevel level, const char* format, ...) {
  if (protocol.log == nullptr) return;
  char text[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  protocol.log->WriteEntry(level, kProtocolLogTag, "%s", text);
}

// Configures the link, connects, reads the logger settings to get the version text and parses the
// identity from it; each step runs only if the one before it returned a positive result.
int TPConnect(TarnProtocol& protocol, const char* portName, int baudCode, uint32_t serialTries,
              InstrumentIdentity* identity) {
  if (portName == nullptr || portName[0] == '\0' || identity == nullptr) return kMissingArgument;
  // A port name that does not fit is refused rather than cut: a cut name opens another port.
  if (std::strlen(portName) >= kRequestPortNameSize) return kBadArgument;

  // Serial only: radioTries is 0, and the port is not kept open.
  LinkOptions options{};
  options.keepPortOpen = 0;
  options.serialTries = serialTries;
  options.radioTries = 0;
  options.progressHook = 0;
  options.traceMode = 0;
  options.extraWait = 0;
  int r = DeviceOptions(protocol.link, options, true);
  if (r < 0) {
    LogProtocol(protocol, kLogFailures,
                "TPConnect received error %d trying to configure SOREL_Prototcol", r);
    return r;
  }

  ConnectRequest request{};
  CopyText(request.portName, portName);
  request.linkKind = kLinkSerial;
  // The baud code is narrowed to int8_t; a value outside -128..127 does not survive.
  request.baudCode = static_cast<int8_t>(baudCode);
  LoggerSettings fresh{};
  r = ConnectDevice(protocol.link, &request);
  if (r > 0) {
    uint32_t selector = 0;
    r = DeviceSettings(protocol.link, &fresh, &selector, 0);
  }
  if (r > 0) r = ParseVersionText(fresh.versionText, identity);

  // The order of these checks matters: support is judged only after a successful parse, and the
  // specific failure codes are mapped before the general r < 0 case.
  if (r > 0 && !identity->supported) {
    LogProtocol(protocol, kLogFailures, "TPConnect this firmware version is not supported");
    return kUnsupportedDevice;
  }
  if (r == kNothingAnswered) {
    LogProtocol(protocol, kLogSummary, "TPConnect couldn't connect.");
    return kNothingAnswered;
  }
  if (r == kLoaderRunning || r == kLoaderWaiting) {
    LogProtocol(protocol, kLogSummary, "TPConnect found the TarnBSL listening (%d)", r);
    return r;
  }
  if (r == kNotUnderstood || r == kEchoHeard) {
    LogProtocol(protocol, kLogFailures, "TPConnect this device must not be supported");
    return kUnsupportedDevice;
  }
  if (r < 0) {
    LogProtocol(protocol, kLogFailures, "TPConnect received error %d trying to connect to device",
                r);
    return r;
  }

  // Only a successful connection reaches here, so a failed attempt leaves the snapshot, type and
  // identity as they were.
  protocol.snapshot.newFirmware = 1;
  protocol.snapshot.typeCode = fresh.typeCode;
  protocol.snapshot.version = fresh.version;
  CopyText(protocol.snapshot.versionText, fresh.versionText);
  protocol.type = identity->type;
  protocol.identity = *identity;
  LogProtocol(protocol, kLogSummary, "TPConnect successfully connected to device");
  return r;
}

// Types the login line one byte at a time, then sends CR LF CR and accepts a reply containing "OK"
// or the access code; up to kLoginAttempts tries, returning 1 or kLoginRefused.
int TPLogin(TarnProtocol& protocol) {
  SleepPumping(kLoginSettleMs);
  char login[32];
  std::snprintf(login, sizeof login, "login *%s", kAccessCode);
  char reply[kShortReply] = {};
  int result = kLoginRefused;
  int elapsed = 0;
  for (int attempt = 0; attempt < kLoginAttempts && result != 1; ++attempt) {
    uint32_t start = MsTick();
    // Input is discarded before each attempt so bytes left from the previous attempt are not read
    // as this one's answer.
    TSFlush(protocol.link, FlushMode::kDiscardInput);
    for (const char* c = login; *c != '\0'; ++c) {
      size_t written = 0;
      TSWrite(protocol.link, c, 1, &written);
      SleepPumping(kLoginByteGapMs);
    }
    SleepPumping(kLoginByteGapMs);
    // Noise is skipped rather than refused because the reply is only searched for a word.
    int r = Exchange(protocol, "\r\n\r", kLoginTimeoutMs, reply, sizeof reply, nullptr,
                     Noise::kSkipped);
    elapsed = Elapsed(start);
    if (r > 0 &&
        (std::strstr(reply, "OK") != nullptr || std::strstr(reply, kAccessCode) != nullptr))
      result = 1;
  }
  if (result != 1) {
    LogProtocol(protocol, kLogFailures,
                "TPConnect couldn't log into the device (%d ms): heard \"%s\"", elapsed, reply);
  } else {
    LogProtocol(protocol, kLogFailures, "TPConnect successfully logged into the device (%d ms)",
                elapsed);
  }
  SleepPumping(kLoginSettleMs);
  return result;
}

// The logout line is sent only when asked for and when the identity needs a login; its reply is
// ignored, and the disconnect's result is returned.
int TPLogout(TarnProtocol& protocol, bool sendLogout) {
  if (sendLogout && protocol.identity.needsLogin) {
    char reply[kShortReply];
    Exchange(protocol, "logout\r", kLogoutTimeoutMs, reply, sizeof reply);
  }
  int r = DisconnectDevice(protocol.link, false);
  SleepPumping(kDisconnectSettleMs);
  return r;
}

// "Code Corrupt!" returns kRefused at once, with no retry; link errors and unrecognised text are
// retried after a pause, and the last such result is returned.
int TPCheckFirmware(TarnProtocol& protocol, bool postInit) {
  const char* command = postInit ? "post -init\r" : "post\r";
  int result = kNotUnderstood;
  for (int attempt = 0; attempt < kPostAttempts; ++attempt) {
    char reply[kPostReply];
    result = Exchange(protocol, command, kPostTimeoutMs, reply, sizeof reply);
    if (result <= 0) {
      LogProtocol(protocol, kLogFailures,
                  "TPCheckFirmware can't determine firmware code status (error %d)", result);
    } else if (std::strstr(reply, "Code Good!") != nullptr) {
      LogProtocol(protocol, kLogSummary, "TPCheckFirmware: Device reports good firmware code!");
      return 1;
    } else if (std::strstr(reply, "Code Corrupt!") != nullptr) {
      LogProtocol(protocol, kLogFailures, "TPCheckFirmware: Device reports corrupt firmware code!");
      return kRefused;
    } else {
      LogProtocol(protocol, kLogFailures, "TPCheckFirmware can't determine firmware code status");
      result = kNotUnderstood;
    }
    SleepPumping(kPostPauseMs);
  }
  return result;
}

// Logger types hand the erase to EraseData; the others answer "yes" and read "OK" as success or
// "DataFlash FAIL" as kDataMemoryBroken.
int TPEraseData(TarnProtocol& protocol) {
  if (IsLoggerRow(protocol.type)) return EraseData(protocol.link);
  if (!ErasesWithYes(protocol.type)) return kNotSupported;
  char reply[kShortReply];
  uint32_t elapsed = 0;
  int r = kNotUnderstood;
  // An answer garbled by line noise is asked again: erasing twice does no harm.
  for (int attempt = 0; attempt < kValueAttempts && r == kNotUnderstood; ++attempt) {
    r = Exchange(protocol, "yes\r", kEraseTimeoutMs, reply, sizeof reply, &elapsed,
                 Noise::kSkipped);
    // A link error ends the loop with its own code; only unrecognised text is set to
    // kNotUnderstood and asked again.
    if (r > 0) {
      if (std::strstr(reply, "OK") != nullptr) {
        r = 1;
      } else if (std::strstr(reply, "DataFlash FAIL") != nullptr) {
        r = kDataMemoryBroken;
      } else {
        r = kNotUnderstood;
      }
    }
  }
  if (r == 1) {
    LogProtocol(protocol, kLogSummary, "TPEraseData erased device data (%d ms)", (int)elapsed);
  } else if (r == kDataMemoryBroken) {
    LogProtocol(protocol, kLogFailures, "TPEraseData failed due to a broken DataFlash (%d ms)",
                (int)elapsed);
  } else {
    LogProtocol(protocol, kLogFailures, "TPEraseData failed with error %d (%d ms)", r,
                (int)elapsed);
  }
  return r;
}

// percent becomes -1 on a link failure but is left untouched when the reply holds no number.
int TPCheckBattery(TarnProtocol& protocol, int* percent) {
  if (percent == nullptr) return kMissingArgument;
  char reply[kShortReply];
  uint32_t elapsed = 0;
  int r = Exchange(protocol, "get -batt\r", kBatteryTimeoutMs, reply, sizeof reply, &elapsed);
  if (r <= 0) {
    *percent = -1;
    return r;
  }
  int value = 0;
  // sscanf takes the first integer in the reply, so "87\r\n>" gives 87.
  if (std::sscanf(reply, "%d", &value) == 1) {
    *percent = value;
    LogProtocol(protocol, kLogSummary, "TPCheckBattery: %d%% battery (%d ms)", value, (int)elapsed);
    return 1;
  }
  LogProtocol(protocol, kLogFailures, "TPCheckBattery failed to parse battery power (%d ms)",
              (int)elapsed);
  return kNotUnderstood;
}

// Unix time plus the local UTC offset, moved onto the device epoch: now 1000000000 with an offset
// of 3600 gives 1000003600 - 946684800 = 53318800.
bool LocalTarnSeconds(long* seconds, int* error) {
  std::time_t now = CalendarNow();
  if (now == static_cast<std::time_t>(-1)) {
    if (error != nullptr) *error = errno;
    return false;
  }
  *seconds = static_cast<long>(now) + UtcOffsetSeconds() - kSeconds1970To2000;
  return true;
}

int TPSetTime(TarnProtocol& protocol) {
  if (!protocol.identity.setClockAfterUpdate) return kNotSupported;
  int result = 0;
  long seconds = 0;
  uint32_t elapsed = 0;
  if (KeepsSecondsClock(protocol.type)) {
    int error = 0;
    if (!LocalTarnSeconds(&seconds, &error)) {
      LogProtocol(protocol, kLogFailures, "TPSetTime failed to get system time with error %d",
                  error);
      return kNotUnderstood;
    }
    char line[64];
    std::snprintf(line, sizeof line, "set -sec %ld\r", seconds);
    char reply[kShortReply];
    result = Exchange(protocol, line, kSetTimeTimeoutMs, reply, sizeof reply, &elapsed);
    if (result > 0) result = std::strstr(reply, "OK") != nullptr ? 1 : kNotUnderstood;
  } else {
    // For these types the seconds logged are those DeviceTime reports, not the host's clock.
    uint32_t start = MsTick();
    int32_t deviceSeconds = 0;
    result = DeviceTime(protocol.link, &deviceSeconds, true);
    seconds = deviceSeconds;
    elapsed = static_cast<uint32_t>(Elapsed(start));
  }
  if (result > 0) {
    LogProtocol(protocol, kLogVerbose, "TPSetTime set the time to: %ld", seconds);
  } else {
    LogProtocol(protocol, kLogVerbose, "TPSetTime got error %d (%d ms)", result, (int)elapsed);
  }
  return result;
}

// Copies at most maxChars characters of the reply's first line, so dest must hold maxChars + 1
// bytes; a reply with "Error", noise before the prompt, a leading prompt or an empty line is asked
// again.
int GetValueString(TarnProtocol& protocol, const char* command, uint32_t timeoutMs, char* dest,
                   size_t maxChars) {
  if (command == nullptr || dest == nullptr) return kMissingArgument;
  char line[kValueReply];
  std::snprintf(line, sizeof line, "%s\r", command);
  char reply[kValueReply];
  int result = kNoAttempt;
  uint32_t start = MsTick();
  dest[0] = '\0';
  for (int attempt = 0; attempt < kValueAttempts; ++attempt) {
    result = Exchange(protocol, line, timeoutMs, reply, sizeof reply);
    if (result <= 0) continue;
    if (std::strstr(reply, "Error") != nullptr) {
      result = kNotUnderstood;
      continue;
    }
    const char* p = reply;
    // One leading CR and one LF are skipped so the value starts at its first character.
    if (*p == '\r') ++p;
    if (*p == '\n') ++p;
    size_t n = 0;
    while (p[n] != '\0' && p[n] != '\r' && n < maxChars) {
      dest[n] = p[n];
      ++n;
    }
    dest[n] = '\0';
    // An answer is one line and the prompt: text before it means noise came first, and the
    // first line is not the value.
    const char* rest = std::strchr(p, '\r');
    if (rest != nullptr) rest += std::strspn(rest, "\r\n");
    if (rest != nullptr && *rest != '\0' && *rest != kPrompt) {
      LogProtocol(protocol, kLogVerbose, "GetValueString heard noise before the answer to \"%s\"",
                  command);
      result = kNotUnderstood;
      dest[0] = '\0';
      continue;
    }
    // A value starting with the prompt means the line before the prompt was empty.
    if (dest[0] == kPrompt) {
      result = kNotUnderstood;
      LogProtocol(protocol, kLogSummary,
                  "GetValueString found a leading prompt character executing command \"%s\" (%d "
                  "ms)",
                  command, Elapsed(start));
      dest[0] = '\0';
      continue;
    }
    if (n == 0) {
      result = kNotUnderstood;
      continue;
    }
    result = 1;
    break;
  }
  if (result == 1) {
    LogProtocol(protocol, kLogSummary, "GetValueString found %s \"%s\" (%d ms)", command, dest,
                Elapsed(start));
    return 1;
  }
  // On any failure dest is left empty, so a caller never takes a partial value.
  dest[0] = '\0';
  LogProtocol(protocol, kLogSummary,
              "GetValueString received error %d executing command \"%s\" (%d ms)", result, command,
              Elapsed(start));
  return result;
}

// Skips up to and including the first CR and an LF after it, then parses a number; "\r\n42\r\n>"
// gives 42, and a reply without a CR is parsed from its start. value is written only on success.
int GetValueLong(TarnProtocol& protocol, const char* command, uint32_t timeoutMs, long* value) {
  if (command == nullptr || value == nullptr) return kMissingArgument;
  char line[kValueReply];
  std::snprintf(line, sizeof line, "%s\r", command);
  char reply[kValueReply];
  int result = kNoAttempt;
  uint32_t start = MsTick();
  for (int attempt = 0; attempt < kValueAttempts; ++attempt) {
    result = Exchange(protocol, line, timeoutMs, reply, sizeof reply);
    if (result <= 0) continue;
    const char* p = std::strchr(reply, '\r');
    p = p == nullptr ? reply : p + 1;
    if (*p == '\n') ++p;
    long number = 0;
    if (std::sscanf(p, "%ld", &number) == 1) {
      *value = number;
      result = 1;
      break;
    }
    result = kNotUnderstood;
  }
  if (result == 1) {
    LogProtocol(protocol, kLogSummary, "GetValueLong found %s \"%ld\" (%d ms)", command, *value,
                Elapsed(start));
    return 1;
  }
  LogProtocol(protocol, kLogSummary,
              "GetValueLong received error %d executing command \"%s\" (%d ms)", result, command,
              Elapsed(start));
  return result;
}

// Up to kUntilOkAttempts tries, pausing after every failed one; returns 1 once a reply contains
// "OK", else the last attempt's result.
int SendUntilOk(TarnProtocol& protocol, const char* commandLine) {
  int result = kNoAttempt;
  for (int attempt = 0; attempt < kUntilOkAttempts; ++attempt) {
    char reply[kUntilOkReply];
    uint32_t elapsed = 0;
    result = Exchange(protocol, commandLine, kUntilOkTimeoutMs, reply, sizeof reply, &elapsed);
    if (result > 0 && std::strstr(reply, "OK") != nullptr) return 1;
    LogProtocol(protocol, kLogFailures, "\"%s\" failed with error %d (%d ms)", commandLine, result,
                (int)elapsed);
    SleepPumping(kUntilOkPauseMs);
  }
  return result;
}

// Loggers use SNCommand; instruments send "get -sn" only when their save selector includes the
// serial number bit, so dest must hold kInstSerialMax + 1 bytes for them; other kinds return 0
// with dest empty.
int TPSerialNumber(TarnProtocol& protocol, char* dest) {
  dest[0] = '\0';
  int r = 0;
  switch (KindOfType(protocol.type)) {
    case DeviceKind::kLogger:
      r = SNCommand(protocol.link, dest, false);
      break;
    case DeviceKind::kInstrument:
      if (!(SaveSelector(protocol.type, protocol.identity.version) & kInstSelSerialNumber))
        return 0;
      r = GetValueString(protocol, "get -sn", kGetTimeoutMs, dest, kInstSerialMax);
      break;
    default:
      return 0;  // a digital sensor's number is read with the rest of its settings
  }
  // An empty answer counts as success and leaves dest empty.
  if (r == kEmptyAnswer) r = 1;  // no serial number set yet
  if (r < 0) {
    dest[0] = '\0';
    LogProtocol(protocol, kLogFailures, "TPSerialNumber received error %d asking the serial number",
                r);
    return r;
  }
  return 1;
}

}  // namespace tarn
