/*
 * Reads and writes single logger settings as text commands over a DeviceLink. Each command builds
 * "get -key" or "set -key value", sends it through DeviceCommand waiting for the '>' prompt, and
 * then parses the value or judges the acknowledgement. Most settings are rows in constant tables
 * (text, integer, five-port list, position), and one shared routine per kind drives the rows, so a
 * new setting of an existing kind only needs a new row. Before any exchange, each command checks
 * its argument pointer and then a capability or cellular gate read from link.settings, which must
 * already hold the connected device's type, version and trait. Radio settings go one of three
 * ways: through the link's own radio, through the logger's "term" passthrough on old firmware, or
 * item by item with retries on new firmware.
 */
#include "device_library/settings_commands.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "device_library/answer_parse.h"
#include "device_library/connect.h"
#include "device_library/device_codes.h"
#include "device_library/device_types.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"

namespace tarn {

namespace {

// A setting's answer is judged from the first 32 bytes. Calibration answers get 128 bytes because
// they carry up to eleven numbers. Radio exchanges wait 2000 ms instead of 1500.
constexpr uint32_t kSettingTimeoutMs = 1500;
constexpr size_t kSettingAnswerSize = 32;
constexpr size_t kCalAnswerSize = 128;
constexpr uint32_t kRadioTimeoutMs = 2000;
// This pause is made on each side of the module exchange during the "term" passthrough.
constexpr uint32_t kTermPauseMs = 500;
constexpr int32_t kMq7RadioMode = 16;
constexpr int32_t kOldPadcLastVersion = 164;
constexpr int32_t kMaxTimeZone = 96;  // quarter hours either side of UTC
constexpr int32_t kMaxIpPort = 65535;
constexpr int32_t kMaxRadioChannel = 6;
constexpr int32_t kMaxRadioSubChannel = 0xFFFF;

// Where in the answer a value starts.
enum class From { kStart, kSkipWhite, kAfterLine1 };

// kAfterLine1 skips the answer's first line, kSkipWhite skips leading blanks, and kStart uses the
// answer as it is.
const char* ValueStart(const char* answer, From from) {
  switch (from) {
    case From::kAfterLine1:
      return AfterFirstLine(answer);
    case From::kSkipWhite:
      return SkipWhite(answer);
    default:
      return answer;
  }
}

bool IsOldFirmware(const DeviceLink& link) {
  return !link.settings.newFirmware;
}

// The failure entry every command writes for a negative result other than a missing capability.
int Finish(DeviceLink& link, const char* name, int rc, uint32_t start) {
  // kRefused is returned without a log entry. Results of zero or above also pass through unlogged,
  // so only real failures reach kLogFailures together with the elapsed time.
  if (rc < 0 && rc != kRefused) {
    LogDevice(link, kLogFailures, "%s failed with error %d (%d ms)", name, rc, ElapsedMs(start));
  }
  return rc;
}

// The length DeviceCommand reports back in len is dropped, so callers search the answer as a
// string.
int Ask(DeviceLink& link, const char* command, char* answer, size_t size,
        uint32_t timeoutMs = kSettingTimeoutMs) {
  size_t len = size;
  return DeviceCommand(link, command, '>', timeoutMs, answer, &len, nullptr);
}

// Sends a setting and judges the acknowledgement: "OK", or on old firmware where allowed the
// bare prompt.
int SendSetting(DeviceLink& link, const char* command, bool oldAck) {
  char answer[kSettingAnswerSize];
  int rc = Ask(link, command, answer, sizeof answer);
  if (rc < 0) return rc;
  // Any "OK" anywhere in the answer counts as success.
  if (std::strstr(answer, "OK")) return 1;
  // A bare prompt is taken as acceptance only when the caller allows it and the firmware is old;
  // on new firmware the same answer is kNotUnderstood.
  if (oldAck && IsOldFirmware(link) && std::strstr(answer, "\r>")) return 1;
  return kNotUnderstood;
}

// A text a setting may carry: terminated inside its field, within its limit, and free of bytes
// that would end or split the command line.
bool ValidText(const char* text, size_t fieldSize, size_t maxChars) {
  // The terminator is searched within fieldSize only, so an unterminated field is refused without
  // reading past it.
  const void* end = std::memchr(text, '\0', fieldSize);
  if (!end) return false;
  size_t len = static_cast<size_t>(static_cast<const char*>(end) - text);
  if (len > maxChars) return false;
  for (size_t i = 0; i < len; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Control bytes and DEL are refused because a '\r' inside the value would end the command
    // early.
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

uint8_t ClampPortValue(int32_t v) {
  // Values outside a byte become 255 instead of wrapping, so -1 and 300 both read as 255.
  return v < 0 || v > 255 ? 255 : static_cast<uint8_t>(v);
}

// -------- Text settings --------

enum class Gate { kCapability, kCellular };

// fieldSize is the caller's buffer including its terminator, and maxChars is the longest value
// accepted or stored. answerSize is capped at 128 by TextCommand. Both log formats take the value
// and the elapsed milliseconds.
struct TextSetting {
  const char* name;
  const char* key;
  Gate gate;
  uint32_t capability;
  size_t fieldSize;
  size_t maxChars;
  From from;
  size_t answerSize;
  const char* setLog;
  const char* foundLog;
};

constexpr TextSetting kDeviceIdSetting = {"DeviceIDCommand",
                                          "devid",
                                          Gate::kCapability,
                                          kCapSiteInfo,
                                          kDeviceNameMax + 1,
                                          kDeviceNameMax,
                                          From::kSkipWhite,
                                          kSettingAnswerSize,
                                          "DeviceIDCommand set DeviceID to \"%s\" (%d ms)",
                                          "DeviceIDCommand found DeviceID \"%s\" (%d ms)"};
constexpr TextSetting kSiteSetting = {"SiteCommand",
                                      "site",
                                      Gate::kCapability,
                                      kCapSiteInfo,
                                      32,
                                      kSiteMax,
                                      From::kSkipWhite,
                                      kSettingAnswerSize,
                                      "SiteCommand set site to \"%s\" (%d ms)",
                                      "SiteCommand found site name \"%s\" (%d ms)"};
constexpr TextSetting kBuildSetting = {"TarnBuildCommand",
                                       "build",
                                       Gate::kCapability,
                                       kCapBuildInfo,
                                       kBuildInfoMax + 1,
                                       kBuildInfoMax,
                                       From::kAfterLine1,
                                       kSettingAnswerSize,
                                       "TarnBuildCommand set TarnBuild number to \"%s\" (%d ms)",
                                       "TarnBuildCommand found TarnBuild info \"%s\" (%d ms)"};
// The cellular texts use larger answer buffers (64 and 96) than the 32 used by the
// capability-gated texts.
constexpr TextSetting kApnSetting = {"APNCommand",
                                     "apn",
                                     Gate::kCellular,
                                     0,
                                     kApnMax + 1,
                                     kApnMax,
                                     From::kSkipWhite,
                                     64,
                                     "APNCommand set APN to \"%s\" (%d ms)",
                                     "APNCommand found APN \"%s\" (%d ms)"};
constexpr TextSetting kApnUserSetting = {"APNUserCommand",
                                         "user",
                                         Gate::kCellular,
                                         0,
                                         kApnMax + 1,
                                         kApnMax,
                                         From::kSkipWhite,
                                         64,
                                         "APNUserCommand set APN user name to \"%s\" (%d ms)",
                                         "APNUserCommand found APN user name \"%s\" (%d ms)"};
constexpr TextSetting kApnPasswdSetting = {"APNPasswdCommand",
                                           "passwd",
                                           Gate::kCellular,
                                           0,
                                           kApnMax + 1,
                                           kApnMax,
                                           From::kSkipWhite,
                                           64,
                                           "APNPasswdCommand set APN password to \"%s\" (%d ms)",
                                           "APNPasswdCommand found APN password \"%s\" (%d ms)"};
constexpr TextSetting kHostSetting = {"HostCommand",
                                      "host",
                                      Gate::kCellular,
                                      0,
                                      kHostMax + 1,
                                      kHostMax,
                                      From::kSkipWhite,
                                      96,
                                      "HostCommand set remote host name to \"%s\" (%d ms)",
                                      "HostCommand found the remote host name \"%s\" (%d ms)"};

// The cellular gate depends on the trait, not on capabilities. Only a 1 from CellularModemState
// opens it, so a trait that has not been read yet (-1) keeps these settings refused.
bool GateOpen(const DeviceLink& link, Gate gate, uint32_t capability) {
  if (gate == Gate::kCellular) return CellularModemState(link.settings) == 1;
  return (link.settings.capabilities & capability) != 0;
}

// Reads a text value: '>' where the value should start means the device holds none.
int ReadTextValue(const char* answer, From from, char* field, size_t fieldSize, size_t maxChars) {
  const char* p = ValueStart(answer, from);
  if (*p == '>') return kEmptyAnswer;
  char value[128];
  // The value is read up to its line end into a 128-byte scratch buffer, then at most maxChars of
  // it are copied into the caller's field. The field is changed only on success.
  if (ReadToLineEnd(p, value, sizeof value, maxChars) == 0) return kNotUnderstood;
  CopyText(field, fieldSize, value, maxChars);
  return 1;
}

// A null field is logged as kMissingArgument even before the gate is checked, while a closed gate
// returns kRefused silently. When setting, the text is validated before anything is sent; for
// example, site "North" goes out as "set -site North\r".
int TextCommand(DeviceLink& link, const TextSetting& t, char* field, bool set) {
  if (!field) return Finish(link, t.name, kMissingArgument, MsTick());
  if (!GateOpen(link, t.gate, t.capability)) return kRefused;
  uint32_t start = MsTick();
  char command[128];
  if (set) {
    if (!ValidText(field, t.fieldSize, t.maxChars))
      return Finish(link, t.name, kBadArgument, start);
    std::snprintf(command, sizeof command, "set -%s %s\r", t.key, field);
    int rc = SendSetting(link, command, false);
    if (rc == 1) LogDevice(link, kLogVerbose, t.setLog, field, ElapsedMs(start));
    return Finish(link, t.name, rc, start);
  }
  std::snprintf(command, sizeof command, "get -%s\r", t.key);
  char answer[128];
  // The answer buffer is the smaller of the row's answerSize and the local 128 bytes.
  int rc = Ask(link, command, answer, t.answerSize < sizeof answer ? t.answerSize : sizeof answer);
  if (rc > 0) rc = ReadTextValue(answer, t.from, field, t.fieldSize, t.maxChars);
  if (rc == 1) LogDevice(link, kLogVerbose, t.foundLog, field, ElapsedMs(start));
  return Finish(link, t.name, rc, start);
}

// -------- Integer settings --------

struct IntSetting {
  // min and max bound only values being written; values read back are stored as the device reports
  // them. oldAck is passed on to SendSetting, and noNumber is the result when a read answer has no
  // integer.
  const char* name;
  const char* key;
  Gate gate;
  uint32_t capability;
  From from;
  bool oldAck;
  int32_t min;
  int32_t max;
  int noNumber;  // result when the answer holds no number
  const char* setLog;
  const char* foundLog;
  const char* notFoundLog;  // may be null
};

constexpr IntSetting kReportSetting = {"ReportCommand",
                                       "report",
                                       Gate::kCapability,
                                       kCapSiteInfo,
                                       From::kSkipWhite,
                                       false,
                                       INT32_MIN,
                                       INT32_MAX,
                                       kNotUnderstood,
                                       "ReportCommand set report mode to %d (%d ms)",
                                       "ReportCommand found device report mode %d (%d ms)",
                                       "ReportCommand could not find device report mode (%d ms)"};
constexpr IntSetting kWakeSetting = {
    "WakeCommand",
    "w",
    Gate::kCapability,
    kCapWake,
    From::kAfterLine1,
    true,
    0,
    INT32_MAX,
    kNotUnderstood,
    "WakeCommand set device measurement interval to %d (%d ms)",
    "WakeCommand found device measurement interval %d (%d ms)",
    "WakeCommand could not find device measurement interval (%d ms)"};
constexpr IntSetting kDataSetting = {
    "DataParameterCommand",
    "data",
    Gate::kCapability,
    kCapDataParameter,
    From::kStart,
    false,
    INT32_MIN,
    INT32_MAX,
    kNotUnderstood,
    "DataParameterCommand set data parameter to %d (%d ms)",
    "DataParameterCommand found data parameter %d (%d ms)",
    "DataParameterCommand could not find device data parameter (%d ms)"};
constexpr IntSetting kTimeZoneSetting = {"TimeZoneCommand",
                                         "tz",
                                         Gate::kCapability,
                                         kCapSiteInfo,
                                         From::kSkipWhite,
                                         false,
                                         -kMaxTimeZone,
                                         kMaxTimeZone,
                                         kNotUnderstood,
                                         "TimeZoneCommand set time zone to %d (%d ms)",
                                         "TimeZoneCommand found device time zone %d (%d ms)",
                                         "TimeZoneCommand could not find device time zone (%d ms)"};
// A port answer without a number reports kEmptyAnswer, as if the device held no value, rather than
// kNotUnderstood.
constexpr IntSetting kIpPortSetting = {"IPPortCommand",
                                       "ipport",
                                       Gate::kCellular,
                                       0,
                                       From::kSkipWhite,
                                       false,
                                       0,
                                       kMaxIpPort,
                                       kEmptyAnswer,
                                       "IPPortCommand set ipport to %d (%d ms)",
                                       "IPPortCommand found device ipport %d (%d ms)",
                                       "IPPortCommand could not find device ipport (%d ms)"};
constexpr IntSetting kRmodeSetting = {"RmodeCommand",
                                      "r",
                                      Gate::kCapability,
                                      kCapRadioMode,
                                      From::kStart,
                                      true,
                                      0,
                                      INT32_MAX,
                                      kNotUnderstood,
                                      "RmodeCommand set rmode to %d (%d ms)",
                                      "RmodeCommand found rmode %d (%d ms)",
                                      "RmodeCommand could not find device rmode (%d ms)"};

// The exchange of an integer setting once gate and argument have been checked.
int IntExchange(DeviceLink& link, const IntSetting& s, const char* setCommand,
                const char* getCommand, int32_t* value, bool set, uint32_t start) {
  // The range check happens before anything is sent. For example, time zone 100 exceeds
  // kMaxTimeZone 96 and returns kBadArgument. setCommand is a format that takes one %d.
  if (set) {
    if (*value < s.min || *value > s.max) return kBadArgument;
    char command[64];
    std::snprintf(command, sizeof command, setCommand, *value);
    int rc = SendSetting(link, command, s.oldAck);
    if (rc == 1) LogDevice(link, kLogVerbose, s.setLog, *value, ElapsedMs(start));
    return rc;
  }
  char answer[kSettingAnswerSize];
  int rc = Ask(link, getCommand, answer, sizeof answer);
  if (rc < 0) return rc;
  const char* p = ValueStart(answer, s.from);
  int32_t v = 0;
  // When no integer is found, *value keeps its old content and the row's noNumber code is
  // returned.
  if (!ReadInt(p, &v)) {
    if (s.notFoundLog) LogDevice(link, kLogVerbose, s.notFoundLog, ElapsedMs(start));
    return s.noNumber;
  }
  *value = v;
  LogDevice(link, kLogVerbose, s.foundLog, v, ElapsedMs(start));
  return 1;
}

int IntCommand(DeviceLink& link, const IntSetting& s, int32_t* value, bool set) {
  if (!value) return Finish(link, s.name, kMissingArgument, MsTick());
  if (!GateOpen(link, s.gate, s.capability)) return kRefused;
  uint32_t start = MsTick();
  char setCommand[32];
  char getCommand[32];
  // The doubled percent survives formatting as %d, so key "tz" yields the format "set -tz %d\r",
  // which IntExchange fills in, plus the command "get -tz\r".
  std::snprintf(setCommand, sizeof setCommand, "set -%s %%d\r", s.key);
  std::snprintf(getCommand, sizeof getCommand, "get -%s\r", s.key);
  return Finish(link, s.name, IntExchange(link, s, setCommand, getCommand, value, set, start),
                start);
}

// -------- Five-port lists --------

struct PortListSetting {
  // shortLog reports how many values were found against how many were expected when the count is
  // wrong.
  const char* name;
  const char* key;
  uint32_t capability;
  const char* setLog;
  const char* foundLog;
  const char* shortLog;
};

constexpr PortListSetting kDepthSetting = {"DepthCommand",
                                           "depth",
                                           kCapSiteInfo,
                                           "DepthCommand set depths to %d %d %d %d %d (%d ms)",
                                           "DepthCommand: depths are %d %d %d %d %d (%d ms)",
                                           "DepthCommand only found %d of %d port depths (%d ms)"};
constexpr PortListSetting kPortsSetting = {"PortsCommand",
                                           "ports",
                                           kCapPorts,
                                           "PortsCommand set ports to %d %d %d %d %d (%d ms)",
                                           "PortsCommand: ports are %d %d %d %d %d (%d ms)",
                                           "PortsCommand only found %d of %d ports (%d ms)"};

// The caller has already checked the pointer and the gate. values must hold kPortCount (five)
// bytes, since exactly five are printed and stored.
int PortListCommand(DeviceLink& link, const PortListSetting& s, uint8_t* values, bool set) {
  uint32_t start = MsTick();
  char command[64];
  int rc;
  if (set) {
    std::snprintf(command, sizeof command, "set -%s %d %d %d %d %d\r", s.key, values[0], values[1],
                  values[2], values[3], values[4]);
    rc = SendSetting(link, command, false);
    if (rc == 1) {
      LogDevice(link, kLogVerbose, s.setLog, values[0], values[1], values[2], values[3], values[4],
                ElapsedMs(start));
    }
    return Finish(link, s.name, rc, start);
  }
  std::snprintf(command, sizeof command, "get -%s\r", s.key);
  char answer[kSettingAnswerSize * 2];
  rc = Ask(link, command, answer, sizeof answer);
  if (rc > 0) {
    // Room for one extra value lets an answer with too many numbers fail the count check instead
    // of being cut to five.
    int32_t read[kPortCount + 1];
    int n = ReadIntList(answer, read, kPortCount + 1);
    if (n != kPortCount) {
      LogDevice(link, kLogVerbose, s.shortLog, n, kPortCount, ElapsedMs(start));
      rc = kNotUnderstood;
    } else {
      // values is overwritten only when exactly five numbers were read, each clamped to a byte.
      for (int i = 0; i < kPortCount; ++i) values[i] = ClampPortValue(read[i]);
      LogDevice(link, kLogVerbose, s.foundLog, values[0], values[1], values[2], values[3],
                values[4], ElapsedMs(start));
      rc = 1;
    }
  }
  return Finish(link, s.name, rc, start);
}

// -------- Latitude and longitude --------

struct PositionSetting {
  const char* name;
  const char* key;
  // limit is the largest absolute value in degrees that is accepted when writing and when reading
  // back.
  double limit;
  const char* setLog;
  const char* foundLog;
  const char* notFoundLog;
};

constexpr PositionSetting kLatitudeSetting = {
    "LatitudeCommand",
    "lat",
    90.0,
    "LatitudeCommand set latitude to %+.5f (%d ms)",
    "LatitudeCommand found device latitude %+.5f (%d ms)",
    "LatitudeCommand could not find device latitude (%d ms)"};
constexpr PositionSetting kLongitudeSetting = {
    "LongitudeCommand",
    "long",
    180.0,
    "LongitudeCommand set longitude to %+.5f (%d ms)",
    "LongitudeCommand found device longitude %+.5f (%d ms)",
    "LongitudeCommand could not find device longitude (%d ms)"};

int PositionCommand(DeviceLink& link, const PositionSetting& s, double* value, bool set) {
  if (!value) return Finish(link, s.name, kMissingArgument, MsTick());
  if (!(link.settings.capabilities & kCapPosition)) return kRefused;
  uint32_t start = MsTick();
  char command[64];
  if (set) {
    // Worked: latitude -33.5 is sent as "set -lat -33.50000\r". Infinity, or 91.0 for latitude,
    // returns kBadArgument without sending.
    double v = *value;
    if (v == 0.0 || std::isnan(v)) {
      // Zero (or no number) clears the position on the device.
      std::snprintf(command, sizeof command, "set -%s \r", s.key);
    } else if (!std::isfinite(v) || std::fabs(v) > s.limit) {
      return Finish(link, s.name, kBadArgument, start);
    } else {
      std::snprintf(command, sizeof command, "set -%s %+.5f\r", s.key, v);
    }
    int rc = SendSetting(link, command, false);
    if (rc == 1) LogDevice(link, kLogVerbose, s.setLog, v, ElapsedMs(start));
    return Finish(link, s.name, rc, start);
  }
  std::snprintf(command, sizeof command, "get -%s\r", s.key);
  char answer[kSettingAnswerSize];
  int rc = Ask(link, command, answer, sizeof answer);
  if (rc > 0) {
    const char* p = SkipWhite(answer);
    double v = 0;
    // An answer without a number gives kEmptyAnswer, and a number beyond the limit gives
    // kNotUnderstood; *value is untouched in both cases.
    if (!ReadDouble(p, &v)) {
      LogDevice(link, kLogVerbose, s.notFoundLog, ElapsedMs(start));
      rc = kEmptyAnswer;
    } else if (std::fabs(v) > s.limit) {
      rc = kNotUnderstood;
    } else {
      *value = v;
      LogDevice(link, kLogVerbose, s.foundLog, v, ElapsedMs(start));
      rc = 1;
    }
  }
  return Finish(link, s.name, rc, start);
}

// Skips the first 'K' and the byte after it, so "OK\r5\r>" yields "5\r>". An answer with no 'K' is
// used whole.
const char* RadioValueStart(const char* answer) {
  const char* k = std::strchr(answer, 'K');
  if (!k) return answer;
  // Past "OK" and its line end, but never past the end of the answer.
  if (k[1] == '\0') return k + 1;
  return k + 2;
}

}  // namespace

// The device stores the low byte inverted: device value 200 becomes 55 plus kTraitValid.
uint32_t TraitFromDevice(int32_t deviceValue) {
  return static_cast<uint32_t>(255 - deviceValue) | kTraitValid;
}

// The inverse of TraitFromDevice for the low byte: 55 maps back to 200. Every bit above the low
// byte is dropped.
int32_t TraitToDevice(uint32_t trait) {
  return static_cast<int32_t>(~trait & 0xFF);
}

// -1 while no trait has been read (no valid bit). 1 only for kTypeVk20 with the cellular bit set.
// Every other case is 0.
int CellularModemState(const LoggerSettings& s) {
  if (!(s.trait & kTraitValid)) return -1;
  return s.typeCode == kTypeVk20 && (s.trait & kTraitCellular) ? 1 : 0;
}

int RadioTraitState(const LoggerSettings& s) {
  if (!(s.trait & kTraitValid)) return -1;
  return (s.trait & kTraitRadio) ? 1 : 0;
}

int NameCommand(DeviceLink& link, char* name, bool set) {
  static constexpr const char* kName = "NameCommand";
  uint32_t start = MsTick();
  if (!name) return Finish(link, kName, kMissingArgument, start);
  if (set) {
    // CheckDeviceName's rejection code is returned as it is. The log prints "(too long)" when no
    // terminator lies within kDeviceNameMax+1 bytes, so an unterminated name is never printed.
    int rc = CheckDeviceName(link, name);
    if (rc != 1) {
      LogDevice(link, kLogFailures, "NameCommand: \"%s\" is an illegal device name (error %d)",
                std::memchr(name, '\0', kDeviceNameMax + 1) ? name : "(too long)", rc);
      return rc;
    }
    char command[32];
    std::snprintf(command, sizeof command, "set -i %s\r", name);
    // Old firmware may acknowledge a name with only the prompt.
    rc = SendSetting(link, command, true);
    if (rc == 1) {
      LogDevice(link, kLogVerbose, "NameCommand set device name to \"%s\" (%d ms)", name,
                ElapsedMs(start));
    }
    return Finish(link, kName, rc, start);
  }
  char answer[kSettingAnswerSize];
  int rc = Ask(link, "get -i\r", answer, sizeof answer);
  // An empty answer means the logger has no name, which is reported as kNoLoggerName.
  if (rc == kEmptyAnswer) return Finish(link, kName, kNoLoggerName, start);
  if (rc > 0) {
    char word[kDeviceNameMax + 1];
    // The name is the first word after the answer's first line, at most kDeviceNameMax characters.
    if (ReadWord(AfterFirstLine(answer), word, sizeof word, kDeviceNameMax) == 0) {
      LogDevice(link, kLogVerbose, "NameCommand couldn't find device name (%d ms)",
                ElapsedMs(start));
      rc = kNotUnderstood;
    } else {
      CopyText(name, kDeviceNameMax + 1, word, kDeviceNameMax);
      LogDevice(link, kLogVerbose, "NameCommand found device named \"%s\" (%d ms)", name,
                ElapsedMs(start));
      rc = 1;
    }
  }
  return Finish(link, kName, rc, start);
}

int DeviceIDCommand(DeviceLink& link, char* deviceId, bool set) {
  return TextCommand(link, kDeviceIdSetting, deviceId, set);
}

int ReportCommand(DeviceLink& link, int32_t* reportMode, bool set) {
  return IntCommand(link, kReportSetting, reportMode, set);
}

// The pointer and gate are checked here because PortListCommand checks neither.
int DepthCommand(DeviceLink& link, uint8_t* depths, bool set) {
  if (!depths) return Finish(link, kDepthSetting.name, kMissingArgument, MsTick());
  if (!(link.settings.capabilities & kDepthSetting.capability)) return kRefused;
  return PortListCommand(link, kDepthSetting, depths, set);
}

int SiteCommand(DeviceLink& link, char* site, bool set) {
  return TextCommand(link, kSiteSetting, site, set);
}

int LatitudeCommand(DeviceLink& link, double* latitude, bool set) {
  return PositionCommand(link, kLatitudeSetting, latitude, set);
}

int LongitudeCommand(DeviceLink& link, double* longitude, bool set) {
  return PositionCommand(link, kLongitudeSetting, longitude, set);
}

int TimeZoneCommand(DeviceLink& link, int32_t* timeZone, bool set) {
  // -2 asks for the PC's own zone. For example, UTC+10:00 is 36000 s, and 36000 / 900 gives 40
  // quarter hours. Without kCapSiteInfo the -2 is left as it is, and IntCommand refuses the call.
  if (timeZone && set && *timeZone == -2 && (link.settings.capabilities & kCapSiteInfo)) {
    // The PC's own zone, in quarter hours, daylight saving included.
    *timeZone = UtcOffsetSeconds() / 900;
  }
  return IntCommand(link, kTimeZoneSetting, timeZone, set);
}

int SNCommand(DeviceLink& link, char* serialNumber, bool set) {
  static constexpr const char* kName = "SNCommand";
  uint32_t start = MsTick();
  if (!serialNumber) return Finish(link, kName, kMissingArgument, start);
  if (set) {
    // Old firmware cannot take a serial number, so the call is refused before the text is checked.
    if (IsOldFirmware(link)) return kRefused;
    if (!ValidText(serialNumber, kSerialNumberMax + 1, kSerialNumberMax)) {
      return Finish(link, kName, kBadArgument, start);
    }
    char command[48];
    std::snprintf(command, sizeof command, "set -sn %s\r", serialNumber);
    int rc = SendSetting(link, command, false);
    if (rc == 1) {
      LogDevice(link, kLogVerbose, "SNCommand set device serial number to \"%s\" (%d ms)",
                serialNumber, ElapsedMs(start));
    }
    return Finish(link, kName, rc, start);
  }
  // Some loggers answer the first "get -sn" before their number is ready.
  int rc = kNotUnderstood;
  // A failed exchange is retried up to currentTries times, and the last attempt's result is
  // returned. With currentTries 0 nothing is asked and kNotUnderstood comes back.
  for (uint32_t attempt = 0; attempt < link.currentTries; ++attempt) {
    char answer[kSettingAnswerSize];
    rc = Ask(link, "get -sn\r", answer, sizeof answer);
    if (rc < 0) continue;
    rc = ReadTextValue(answer, From::kAfterLine1, serialNumber, kSerialNumberMax + 1,
                       kSerialNumberMax);
    if (rc == 1) {
      LogDevice(link, kLogVerbose, "SNCommand found device serial number \"%s\" (%d ms)",
                serialNumber, ElapsedMs(start));
      break;
    }
  }
  return Finish(link, kName, rc, start);
}

int WakeCommand(DeviceLink& link, int32_t* interval, bool set) {
  return IntCommand(link, kWakeSetting, interval, set);
}

int PADCCommand(DeviceLink& link, int32_t* padc, bool set) {
  static constexpr const char* kName = "PADCCommand";
  uint32_t start = MsTick();
  if (!padc) return Finish(link, kName, kMissingArgument, start);
  if (!(link.settings.capabilities & kCapWake)) return kRefused;
  const bool old = IsOldFirmware(link);
  // Old firmware up to version 164 has no PADC. *padc is set to -1 so the caller sees no value.
  if (old && link.settings.version <= kOldPadcLastVersion) {
    *padc = -1;
    return kRefused;
  }
  static constexpr IntSetting kPadc = {kName,
                                       "padc",
                                       Gate::kCapability,
                                       kCapWake,
                                       From::kAfterLine1,
                                       true,
                                       0,
                                       INT32_MAX,
                                       kNotUnderstood,
                                       "PADCCommand set device PADC %d Hz (%d ms)",
                                       "PADCCommand found device PADC %d Hz (%d ms)",
                                       "PADCCommand could not find device PADC value (%d ms)"};
  // Commands are passed in directly, so the same row serves old firmware ("set -p", "hertz") and
  // new firmware ("set -padc", "get -padc").
  const char* setCommand = old ? "set -p %d\r" : "set -padc %d\r";
  const char* getCommand = old ? "hertz\r" : "get -padc\r";
  return Finish(link, kName, IntExchange(link, kPadc, setCommand, getCommand, padc, set, start),
                start);
}

int PortsCommand(DeviceLink& link, uint8_t* ports, bool set) {
  if (!ports) return Finish(link, kPortsSetting.name, kMissingArgument, MsTick());
  // On a read without the capability, the ports are zeroed so the caller still gets defined
  // values.
  if (!(link.settings.capabilities & kPortsSetting.capability)) {
    if (!set) std::memset(ports, 0, kPortCount);
    return kRefused;
  }
  return PortListCommand(link, kPortsSetting, ports, set);
}

// kind 1 selects "-adc30" and kind 2 selects "-adc15". Both arrays need kPortCount bytes.
// Short-form devices exchange only the port-0 pair plus a checksum; the long form covers all five
// pairs interleaved plus one checksum.
int ADCcalCommand(DeviceLink& link, int kind, uint8_t* first, uint8_t* second, bool set) {
  uint32_t start = MsTick();
  if (!first || !second) return Finish(link, "ADCcalCommand", kMissingArgument, start);
  if (!(link.settings.capabilities & kCapAdcCal)) return kRefused;
  if (kind != 1 && kind != 2) return Finish(link, "ADCcalCommand", kBadArgument, start);
  const char* word = kind == 1 ? "-adc30" : "-adc15";
  const bool shortForm = (link.settings.capabilities & kCapShortAdcCal) != 0;
  char command[96];
  char answer[kCalAnswerSize];
  int rc;
  if (set) {
    // Short-form checksum, worked: first[0] 100 and second[0] 200 give (300) % 256 = 44. The long
    // form sums all ten bytes modulo 256.
    if (shortForm) {
      std::snprintf(command, sizeof command, "set %s %u %u %u\r", word, first[0], second[0],
                    static_cast<unsigned>((first[0] + second[0]) % 256));
    } else {
      unsigned sum = 0;
      for (int i = 0; i < kPortCount; ++i) sum += first[i] + second[i];
      std::snprintf(command, sizeof command, "set %s %u %u %u %u %u %u %u %u %u %u %u\r", word,
                    first[0], second[0], first[1], second[1], first[2], second[2], first[3],
                    second[3], first[4], second[4], sum % 256);
    }
    size_t len = sizeof answer;
    rc = DeviceCommand(link, command, '>', kSettingTimeoutMs, answer, &len, nullptr);
    if (rc > 0) {
      if (std::strstr(answer, "OK")) {
        unsigned sum = 0;
        for (int i = 0; i < kPortCount; ++i) sum += first[i] + second[i];
        LogDevice(link, kLogVerbose,
                  "ADCcalCommand set %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)", word, first[0],
                  second[0], first[1], second[1], first[2], second[2], first[3], second[3],
                  first[4], second[4], sum % 256, ElapsedMs(start));
        rc = 1;
      } else {
        rc = kNotUnderstood;
      }
    }
  } else {
    std::snprintf(command, sizeof command, "get %s\r", word);
    size_t len = sizeof answer;
    rc = DeviceCommand(link, command, '>', kSettingTimeoutMs, answer, &len, nullptr);
    if (rc > 0) {
      uint32_t values[12] = {};
      int n = 0;
      // Up to 12 unsigned numbers are read. The count must be exactly 3 (short form) or 11 (long
      // form), so one extra number also fails.
      const char* p = answer;
      while (n < 12 && ReadUnsigned(p, UINT32_MAX, &values[n])) ++n;
      const int expected = shortForm ? 3 : 11;
      if (n != expected) {
        LogDevice(link, kLogVerbose, "ADCcalCommand only found %d of %d cal %s factors (%d ms)", n,
                  11, word, ElapsedMs(start));
        rc = kNotUnderstood;
      } else {
        rc = 1;
        const int factors = expected - 1;
        for (int i = 0; i < factors; ++i) {
          // Factors alternate between the arrays: even i goes to first[i/2] and odd i to
          // second[i/2], so values[2] lands in first[1].
          uint8_t& slot = (i % 2 == 0) ? first[i / 2] : second[i / 2];
          uint32_t v = values[i];
          // A factor of 0, or of 255 and above, marks the set as kRefused but is still stored
          // (clamped to 255), so the caller sees what the device holds. A checksum mismatch is
          // marked the same way.
          if (v == 0 || v >= 255) rc = kRefused;
          slot = v >= 255 ? 255 : static_cast<uint8_t>(v);
        }
        unsigned sum = 0;
        for (int i = 0; i < kPortCount; ++i) sum += first[i] + second[i];
        const uint32_t checksum = values[expected - 1];
        if (sum % 256 != checksum) rc = kRefused;
        LogDevice(link, kLogVerbose,
                  "ADCcalCommand found (%s) %s %u %u %u %u %u %u %u %u %u %u %u (%d ms)",
                  rc == 1 ? "valid" : "not valid", word, first[0], second[0], first[1], second[1],
                  first[2], second[2], first[3], second[3], first[4], second[4],
                  static_cast<unsigned>(checksum), ElapsedMs(start));
      }
    }
  }
  if (rc < 0) {
    LogDevice(link, kLogFailures, "ADCcalCommand (%s) failed with error %d (%d ms)", word, rc,
              ElapsedMs(start));
  }
  return rc;
}

int DataParameterCommand(DeviceLink& link, int32_t* dataParameter, bool set) {
  return IntCommand(link, kDataSetting, dataParameter, set);
}

int TarnBuildCommand(DeviceLink& link, char* buildInfo, bool set) {
  return TextCommand(link, kBuildSetting, buildInfo, set);
}

int TraitCommand(DeviceLink& link, uint32_t* trait, bool set) {
  static constexpr const char* kName = "TraitCommand";
  uint32_t start = MsTick();
  if (!trait) return Finish(link, kName, kMissingArgument, start);
  const LoggerSettings& s = link.settings;
  if (set) {
    // Writing needs the valid bit. A device without kCapSiteInfo gives a logged kNotPossible
    // instead of the silent kRefused.
    if (!(*trait & kTraitValid)) return Finish(link, kName, kBadArgument, start);
    if (!(s.capabilities & kCapSiteInfo)) return Finish(link, kName, kNotPossible, start);
    char command[32];
    std::snprintf(command, sizeof command, "set -trait %d\r", TraitToDevice(*trait));
    int rc = SendSetting(link, command, false);
    if (rc == 1) {
      LogDevice(link, kLogVerbose, "TraitCommand set trait to %d (%d ms)", static_cast<int>(*trait),
                ElapsedMs(start));
    }
    return Finish(link, kName, rc, start);
  }
  // This type always reports the radio trait without being asked.
  if (s.typeCode == kTypeFernpost) {
    *trait = kTraitValid | kTraitRadio;
    LogDevice(link, kLogVerbose, "TraitCommand: set trait to %d for Fernpost",
              static_cast<int>(*trait));
    return 1;
  }
  if (s.capabilities & kCapTraitRead) {
    char answer[kSettingAnswerSize];
    int rc = Ask(link, "get -trait\r", answer, sizeof answer);
    if (rc > 0) {
      const char* p = answer;
      int32_t v = 0;
      // Only device values 0 to 255 are accepted, since the trait is stored as one inverted byte.
      if (ReadInt(p, &v) && v >= 0 && v <= 255) {
        *trait = TraitFromDevice(v);
        LogDevice(link, kLogVerbose, "TraitCommand: found %d (%d ms)", static_cast<int>(*trait),
                  ElapsedMs(start));
        rc = 1;
      } else {
        rc = kNotUnderstood;
      }
    }
    return Finish(link, kName, rc, start);
  }
  // Without radio capability, the trait is valid with no flags and nothing is asked.
  if (!(s.capabilities & kCapRadio)) {
    *trait = kTraitValid;
    return 1;
  }
  if (link.RadioLink()) {
    *trait = kTraitValid | kTraitRadio;
    LogDevice(link, kLogVerbose, "TraitCommand (emulated): knows %d", static_cast<int>(*trait));
    return 1;
  }
  // Only the radio version is asked for, and whether its bit comes back decides the radio flag. A
  // negative result still leaves *trait set but returns 0.
  char version[kRadioVersionMax + 1] = {};
  uint32_t mask = kRadioVersionBit;
  int rc = MSRadioCommand(link, nullptr, nullptr, version, false, &mask);
  *trait = (mask & kRadioVersionBit) ? (kTraitValid | kTraitRadio) : kTraitValid;
  if (rc < 0) return 0;
  LogDevice(link, kLogVerbose, "TraitCommand (emulated): found %d", static_cast<int>(*trait));
  return 1;
}

int APNCommand(DeviceLink& link, char* apn, bool set) {
  return TextCommand(link, kApnSetting, apn, set);
}

int APNUserCommand(DeviceLink& link, char* user, bool set) {
  return TextCommand(link, kApnUserSetting, user, set);
}

int APNPasswdCommand(DeviceLink& link, char* password, bool set) {
  return TextCommand(link, kApnPasswdSetting, password, set);
}

int AuthKeyCommand(DeviceLink& link, char* authKey, bool set) {
  static constexpr const char* kName = "AuthKeyCommand";
  uint32_t start = MsTick();
  if (!authKey) return Finish(link, kName, kMissingArgument, start);
  // The key is refused unless the trait shows a cellular kTypeVk20.
  if (CellularModemState(link.settings) != 1) return kRefused;
  if (set) {
    // Stops at the first byte that is no hex digit, so a short key is never read past its end.
    if (!IsHexDigits(authKey, kAuthKeyLength)) return Finish(link, kName, kBadArgument, start);
    // The terminator is written after the hex check, so a longer key is cut to exactly
    // kAuthKeyLength characters. The buffer therefore needs kAuthKeyLength+1 bytes.
    authKey[kAuthKeyLength] = '\0';
    char command[64];
    std::snprintf(command, sizeof command, "set -authkey %s\r", authKey);
    int rc = SendSetting(link, command, false);
    if (rc == 1) {
      LogDevice(link, kLogVerbose, "AuthKeyCommand set authkey to \"%s\" (%d ms)", authKey,
                ElapsedMs(start));
    }
    return Finish(link, kName, rc, start);
  }
  char answer[64];
  int rc = Ask(link, "get -authkey\r", answer, sizeof answer);
  const char* found = "AuthKeyCommand found authkey \"%s\" (%d ms)";
  // Only kDeviceError triggers the second question; a timeout or any other error is returned as it
  // is.
  if (rc == kDeviceError) {
    // Older firmware calls the key teakey.
    rc = Ask(link, "get -teakey\r", answer, sizeof answer);
    found = "AuthKeyCommand found authkey (as teakey) \"%s\" (%d ms)";
  }
  if (rc > 0) {
    rc = ReadTextValue(answer, From::kSkipWhite, authKey, kAuthKeyLength + 1, kAuthKeyLength);
  }
  if (rc == 1) LogDevice(link, kLogVerbose, found, authKey, ElapsedMs(start));
  return Finish(link, kName, rc, start);
}

int HostCommand(DeviceLink& link, char* host, bool set) {
  return TextCommand(link, kHostSetting, host, set);
}

int IPPortCommand(DeviceLink& link, int32_t* ipPort, bool set) {
  return IntCommand(link, kIpPortSetting, ipPort, set);
}

int RmodeCommand(DeviceLink& link, uint32_t* radioMode, bool set) {
  static constexpr const char* kName = "RmodeCommand";
  if (!radioMode) return Finish(link, kName, kMissingArgument, MsTick());
  if (!(link.settings.capabilities & kCapRadioMode)) return kRefused;
  // kTypeMq7 has a fixed mode, 16. A read returns it, and a set is accepted without sending
  // anything.
  if (link.settings.typeCode == kTypeMq7) {
    if (!set) *radioMode = kMq7RadioMode;
    LogDevice(link, kLogVerbose, "RmodeCommand found an mQ7 that is always mode %d", kMq7RadioMode);
    return 1;
  }
  // A value above INT32_MAX would turn negative as int32_t, so it is refused first.
  if (set && *radioMode > static_cast<uint32_t>(INT32_MAX)) {
    return Finish(link, kName, kBadArgument, MsTick());
  }
  int32_t value = static_cast<int32_t>(*radioMode);
  int rc = IntCommand(link, kRmodeSetting, &value, set);
  if (rc == 1 && !set) {
    // A negative device value cannot be stored as an unsigned mode.
    if (value < 0) return Finish(link, kName, kNotUnderstood, MsTick());
    *radioMode = static_cast<uint32_t>(value);
  }
  return rc;
}

namespace {

// bit is this item's bit in the caller's mask. A null value skips the item. Set formats print the
// value in hex, and max bounds both what is written and what ReadHex accepts.
struct RadioItem {
  uint32_t bit;
  int32_t* value;
  const char* setCommand;
  const char* getCommand;
  int32_t max;
  const char* setLog;
  const char* foundLog;
  const char* notFoundLog;
};

std::array<RadioItem, 2> RadioItems(int32_t* channel, int32_t* subChannel) {
  // Worked: sub-channel 4660 goes out as "set -rsch 1234\r". The channel range is 0 to 6 and the
  // sub-channel range is 0 to 0xFFFF.
  return {{
      {kRadioChannelBit, channel, "set -rch %X\r", "get -rch\r", kMaxRadioChannel,
       "MSRadioCommand set rch to %d (%d ms)", "MSRadioCommand found rch %d (%d ms)",
       "MSRadioCommand could not find rch (%d ms)"},
      {kRadioSubChannelBit, subChannel, "set -rsch %X\r", "get -rsch\r", kMaxRadioSubChannel,
       "MSRadioCommand set rsch to %d (%d ms)", "MSRadioCommand found rsch %d (%d ms)",
       "MSRadioCommand could not find rsch (%d ms)"},
  }};
}

// One radio exchange with a logger of new firmware: the items asked for, those done and failed,
// and the result so far.
struct RadioRun {
  // want is the caller's mask on entry. An item's bit moves to done on success and stays in failed
  // otherwise. result starts at 1 and keeps the latest error or state. answer is one buffer reused
  // by every exchange.
  DeviceLink& link;
  uint32_t start;
  uint32_t want;
  uint32_t done = 0;
  uint32_t failed = 0;
  int result = 1;
  char answer[kSettingAnswerSize] = {};
};

// Connected over the radio, the local module's settings are what we know: from the connect
// request, else from asking the Kx1. The remote end cannot be set from here.
int RadioOverTheRadio(DeviceLink& link, int32_t* channel, int32_t* subChannel, char* version,
                      bool set, uint32_t* mask) {
  // The remote end's radio cannot be configured over this link, so a set empties the mask.
  if (set) {
    *mask = 0;
    LogDevice(link, kLogVerbose,
              "MSRadioCommand can't set radio parameters while connected over the radio");
    return kNotPossible;
  }
  // The radio version cannot be asked for over the radio, so version is cleared.
  if (version) version[0] = '\0';
  if (link.request.configureRadio) {
    // The local module was programmed with these at connect.
    if (channel) *channel = link.request.radioChannel;
    if (subChannel) *subChannel = link.request.radioSubChannel;
    *mask = kRadioChannelBit | kRadioSubChannelBit;
    LogDevice(link, kLogVerbose,
              "MSRadioCommand knows the RCH is %d and RSCH is %d (can't get RVER)",
              link.request.radioChannel, link.request.radioSubChannel);
    return 1;
  }
  *mask = kRadioChannelBit | kRadioSubChannelBit;
  // Both channel bits are asked for from the Kx1, whatever the caller's mask held.
  int rc = Kx1Config(link, channel, subChannel, nullptr, false, mask);
  LogDevice(link, kLogVerbose,
            "MSRadioCommand asked the Kx1 and found the RCH is %d and RSCH is %d (can't get RVER)",
            channel ? *channel : -1, subChannel ? *subChannel : -1);
  return rc;
}

// Old Vk2 firmware: "term" connects us through to the logger's own radio module until the next
// "term".
int RadioThroughTerm(DeviceLink& link, int32_t* channel, int32_t* subChannel, char* version,
                     bool set, uint32_t* mask) {
  // Pending input is discarded so that older bytes do not mix with the module's answers. The
  // closing "term" answer is not checked; only Kx1Config's result is returned.
  TSFlush(link, FlushMode::kDiscardInput);
  TSWriteText(link, "term\r");
  TraceCommand(link, "term\r");
  SleepPumping(kTermPauseMs);
  int rc = Kx1Config(link, channel, subChannel, version, set, mask);
  SleepPumping(kTermPauseMs);
  DeviceCommand(link, "term\r", '>', kSettingTimeoutMs, nullptr, nullptr, nullptr);
  return rc;
}

void SetRadioItem(RadioRun& run, const RadioItem& item, const char* ack) {
  // An out-of-range value fails only this item, with kBadArgument and nothing sent; the other item
  // is still tried.
  if (*item.value < 0 || *item.value > item.max) {
    run.failed |= item.bit;
    run.result = kBadArgument;
    return;
  }
  char command[32];
  std::snprintf(command, sizeof command, item.setCommand, static_cast<unsigned>(*item.value));
  // Errors are recorded and retried. "No Radio" stops at once. An answer without the expected
  // acknowledgement also just retries, up to currentTries times.
  for (uint32_t attempt = 0; attempt < run.link.currentTries; ++attempt) {
    int rc = Ask(run.link, command, run.answer, sizeof run.answer, kRadioTimeoutMs);
    if (rc < 0) {
      run.failed |= item.bit;
      run.result = rc;
      continue;
    }
    if (std::strstr(run.answer, "No Radio")) {
      run.result = kNoRadioFitted;
      run.failed |= item.bit;
      return;
    }
    if (std::strstr(run.answer, ack)) {
      LogDevice(run.link, kLogVerbose, item.setLog, *item.value, ElapsedMs(run.start));
      run.done |= item.bit;
      run.failed &= ~item.bit;
      return;
    }
    run.failed |= item.bit;
  }
}

// What a "get" answer's value turned out to be.
enum class RadioRead { kUsed, kUnusable, kNoRadio };

// Asks one "get" command until an answer is used: read(value start) judges the value. An empty
// answer leaves the result 0; "No Radio", or a value that says so, makes it kNoRadioFitted.
template <typename Read>
void AskRadio(RadioRun& run, uint32_t bit, const char* command, Read read) {
  // The bit is marked failed first and cleared only when a value is used, so running out of tries
  // leaves it failed.
  run.failed |= bit;
  for (uint32_t attempt = 0; attempt < run.link.currentTries; ++attempt) {
    int rc = Ask(run.link, command, run.answer, sizeof run.answer, kRadioTimeoutMs);
    // An empty answer sets result 0. RadioResult reads that as "no radio" when nothing was done.
    if (rc == kEmptyAnswer) {
      run.result = 0;
      continue;
    }
    if (rc < 0) {
      run.result = rc;
      continue;
    }
    const RadioRead value = std::strstr(run.answer, "No Radio") ? RadioRead::kNoRadio
                                                                : read(RadioValueStart(run.answer));
    if (value == RadioRead::kNoRadio) {
      run.result = kNoRadioFitted;
      return;
    }
    if (value == RadioRead::kUsed) {
      run.done |= bit;
      run.failed &= ~bit;
      return;
    }
  }
}

void GetRadioVersion(RadioRun& run, char* version) {
  AskRadio(run, kRadioVersionBit, "get -rver\r", [&](const char* value) {
    char word[kRadioVersionMax + 1];
    ReadWord(value, word, sizeof word, kRadioVersionMax);
    // A version starting with "00" counts as no radio fitted and clears the caller's version.
    if (std::string_view(word).starts_with("00")) {
      version[0] = '\0';
      return RadioRead::kNoRadio;
    }
    // Anything other than exactly four hex digits is unusable, and the question is asked again.
    if (std::strlen(word) != 4 || !IsHexDigits(word, 4)) return RadioRead::kUnusable;
    CopyText(version, kRadioVersionMax + 1, word, kRadioVersionMax);
    LogDevice(run.link, kLogVerbose, "MSRadioCommand found rver %s (%d ms)", version,
              ElapsedMs(run.start));
    return RadioRead::kUsed;
  });
  if (run.failed & kRadioVersionBit) {
    LogDevice(run.link, kLogVerbose, "MSRadioCommand could not find rver (%d ms)",
              ElapsedMs(run.start));
  }
}

void GetRadioItem(RadioRun& run, const RadioItem& item) {
  AskRadio(run, item.bit, item.getCommand, [&](const char* value) {
    uint32_t v = 0;
    // ReadHex rejects values above item.max, so a channel beyond 6 is retried instead of stored.
    if (!ReadHex(value, static_cast<uint32_t>(item.max), &v)) return RadioRead::kUnusable;
    *item.value = static_cast<int32_t>(v);
    LogDevice(run.link, kLogVerbose, item.foundLog, *item.value, ElapsedMs(run.start));
    return RadioRead::kUsed;
  });
  if (run.failed & item.bit)
    LogDevice(run.link, kLogVerbose, item.notFoundLog, ElapsedMs(run.start));
}

// The result of the whole exchange: kPartlyDone when some items failed and some not,
// kNotUnderstood when every item failed on answers we could not use.
int RadioResult(RadioRun& run) {
  // Worked: with channel and sub-channel wanted, if the channel is done but sub-channel answers
  // are unusable, result stays 1 with failed set, giving kPartlyDone. If every answer was empty,
  // result is 0 with nothing done, and 0 is returned after the "couldn't find a radio" log.
  int result = run.result;
  if ((result != 0 && result != kNoRadioFitted) || run.done != 0) {
    if (result < 0 || run.failed != 0) {
      if (run.done != 0) {
        result = kPartlyDone;
      } else if (result >= 0) {
        result = kNotUnderstood;
      }
      LogDevice(run.link, kLogFailures, "MSRadioCommand failed with error %d setting %d (%d ms)",
                result, static_cast<int>(run.failed), ElapsedMs(run.start));
    } else if (result == 0) {
      result = 1;
    }
  } else {
    LogDevice(run.link, kLogVerbose, "MSRadioCommand couldn't find a radio (%d ms)",
              ElapsedMs(run.start));
  }
  return result;
}

}  // namespace

int MSRadioCommand(DeviceLink& link, int32_t* channel, int32_t* subChannel, char* version, bool set,
                   uint32_t* mask) {
  static constexpr const char* kName = "MSRadioCommand";
  // mask is both the request and the report, so it is required even when reading.
  if (!mask) return Finish(link, kName, kMissingArgument, MsTick());
  const LoggerSettings& s = link.settings;
  if (!(s.capabilities & kCapRadio)) {
    *mask = 0;
    return kRefused;
  }
  uint32_t start = MsTick();
  if (link.RadioLink()) return RadioOverTheRadio(link, channel, subChannel, version, set, mask);
  // On old firmware only kTypeVk2 offers the "term" passthrough; any other type gets kNoAnswer and
  // an empty mask.
  if (!s.newFirmware) {
    if (s.typeCode != kTypeVk2) {
      *mask = 0;
      return Finish(link, kName, kNoAnswer, start);
    }
    return RadioThroughTerm(link, channel, subChannel, version, set, mask);
  }

  RadioRun run{link, start, *mask};
  const std::array<RadioItem, 2> items = RadioItems(channel, subChannel);
  if (set) {
    // kTypeVk2 acknowledges a radio set with two "OK" lines, and a single "OK" is not enough
    // there.
    const char* ack = s.typeCode == kTypeVk2 ? "OK\r\rOK" : "OK";
    for (const RadioItem& item : items)
      if ((run.want & item.bit) && item.value) SetRadioItem(run, item, ack);
  } else {
    // The version is read first. If it shows no radio, the channel reads are skipped.
    if ((run.want & kRadioVersionBit) && version) GetRadioVersion(run, version);
    for (const RadioItem& item : items)
      if ((run.want & item.bit) && item.value && run.result != kNoRadioFitted)
        GetRadioItem(run, item);
  }
  // On return, the mask holds only the items actually done.
  const int result = RadioResult(run);
  *mask = run.done;
  return result;
}

}  // namespace tarn
