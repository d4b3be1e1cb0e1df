/*
 * Connects the host to a logger over a serial or radio link and reads the logger's identity into
 * link.settings. ConnectDevice checks the request and opens the port. On a radio link it may first
 * program the Kx1 module in AT command mode. DeviceLogin then logs in. Over the radio it queries
 * for a name and logs in, sending the wake sequence once if nothing answered. Over serial it asks
 * "get -ver", or "show" for old Vk2 firmware, and may move both ends to another baud rate. Results
 * are 1 or positive on success and negative codes otherwise. ConnectDevice and DisconnectDevice
 * both reset the identity.
 */
#include "device_library/connect.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "device_library/answer_parse.h"
#include "device_library/device_codes.h"
#include "device_library/device_types.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"

namespace tarn {

namespace {

constexpr uint32_t kQueryTimeoutMs = 3000;
constexpr uint32_t kQueryAnswerSize = 180;
constexpr uint32_t kQuerySettleMs = 2500;  // the logger needs a moment before it takes a login
constexpr uint32_t kWakeProgressEvery = 18;
constexpr uint32_t kLoginTimeoutMs = 1500;
constexpr size_t kLoginAnswerSize = 10;
constexpr uint32_t kVerRadioWaitMs = 800;
constexpr uint32_t kVerSerialWaitMs = 400;
constexpr uint32_t kVerExtraPasses = 3;
constexpr size_t kVerAnswerSize = 32;
constexpr uint32_t kVerRetryPauseMs = 400;
constexpr uint32_t kLoaderWaitPauseMs = 3000;
// The number of bare answers ("\r" or ">") to "get -ver" after which VerCommand gives up, counted
// over the whole run.
constexpr int kMaxBareAnswers = 3;
constexpr int32_t kOldestStorageModel = 110;
constexpr uint32_t kShowTimeoutMs = 1500;
constexpr size_t kShowAnswerSize = 180;
constexpr uint32_t kBaudTimeoutMs = 1500;
constexpr uint32_t kBaudSettleMs = 1500;
constexpr uint32_t kBaudAfterMs = 100;
constexpr size_t kShortAnswerSize = 32;
constexpr uint32_t kLogoutPauseMs = 100;
constexpr size_t kLogoutProbeSize = 31;
constexpr uint32_t kOpenSettleMs = 100;
constexpr uint32_t kRadioConfigTries = 3;
constexpr uint32_t kAtTimeoutMs = 1500;
constexpr uint32_t kAtSaveTimeoutMs = 2000;
constexpr int kAtEnterAttempts = 2;
constexpr uint32_t kAtAfterMs = 100;

bool HasOk(const char* answer) {
  return std::strstr(answer, "OK") != nullptr;
}

// "2.14" or "2.1": major, a point, a one-digit minor and an optional one-digit patch. Returns
// how many of the three numbers were read.
int ReadVersionNumber(const char* text, int32_t* major, int32_t* minor, int32_t* patch) {
  const char* p = text;
  *minor = *patch = 0;
  if (!ReadInt(p, major)) return 0;
  // Only one digit after the point is the minor and one more the patch: "2.14" gives 2, 1, 4 and
  // returns 3, "2.1" returns 2, and "2" returns 1.
  if (*p != '.' || !std::isdigit(static_cast<unsigned char>(p[1]))) return 1;
  *minor = p[1] - '0';
  if (!std::isdigit(static_cast<unsigned char>(p[2]))) return 2;
  *patch = p[2] - '0';
  return 3;
}

bool PlausibleMajor(int32_t major) {
  // Bounding the major keeps major * 100 + minor * 10 + patch below a million.
  return major >= 0 && major <= 9999;
}

// The value of a labelled item of the status report: one blank after the label.
const char* LabelValue(const char* answer, const char* label) {
  const char* p = std::strstr(answer, label);
  if (!p) return nullptr;
  p += std::strlen(label);
  // Steps over the one character that follows the label, the blank; when the answer ends right at
  // the label, p points at the terminator and the value is empty.
  if (*p != '\0') ++p;
  // The value sits right there on the label's line; a line end means the label has none.
  return (*p == '\r' || *p == '\n' || *p == ' ') ? "" : p;
}

// Used when VerCommand fails, so no half-read type or version stays in the settings.
void ClearIdentity(LoggerSettings& s) {
  s.newFirmware = 0;
  s.typeCode = 0;
  s.versionText[0] = '\0';
  s.version = 0;
}

}  // namespace

int QueryCommand(DeviceLink& link, char* buffer, int mode) {
  if (mode <= 0 || !buffer) return kMissingArgument;
  uint32_t start = MsTick();
  // The loop makes tries passes, at least one, each reporting progress first so the user can stop
  // it; currentTries is held at 1 during the passes and put back afterwards.
  const uint32_t tries = link.currentTries > 0 ? link.currentTries : 1;
  link.currentTries = 1;
  int result = kNoAnswer;
  for (uint32_t pass = 0; pass < tries; ++pass) {
    if (!ReportProgress(link, tries, pass + 1, kProgressQuery)) {
      result = kStoppedByUser;
      break;
    }
    // Mode 1 wants a logger name: the first line of the answer, cut to kDeviceNameMax and accepted
    // only when CheckDeviceName passes. Any other positive mode is the size of the caller's
    // buffer, which gets the raw answer up to the prompt.
    if (mode == 1) {
      char answer[kQueryAnswerSize];
      size_t len = sizeof answer;
      result = DeviceCommand(link, "\rquery\r", '\r', kQueryTimeoutMs, answer, &len, nullptr);
      if (result > 0) {
        ReadToLineEnd(answer, buffer, kDeviceNameMax + 1, kDeviceNameMax);
        if (CheckDeviceName(link, buffer) == 1) break;
        // Whatever answered is not a logger name: keep listening, and never hand it on.
        buffer[0] = '\0';
        result = kNotUnderstood;
      }
    } else {
      size_t len = static_cast<size_t>(mode);
      result = DeviceCommand(link, "\rquery\r", '>', kQueryTimeoutMs, buffer, &len, nullptr);
      if (result > 0) break;
    }
    // Hearing the command's own echo ends the passes at once; it is reported below as
    // kRelayActive.
    if (result == kEchoHeard) break;
  }
  link.currentTries = tries;

  int ms = ElapsedMs(start);
  if (result > 0) {
    LogDevice(link, kLogSummary, "QueryCommand heard from: %s (%d ms)", buffer, ms);
    SleepPumping(kQuerySettleMs);
    return 1;
  }
  switch (result) {
    case kStoppedByUser:
      LogDevice(link, kLogSummary, "QueryCommand canceled by user");
      return kStoppedByUser;
    case kEchoHeard:
      LogDevice(link, kLogFailures,
                "QueryCommand is hearing \"query\" -- a relay must be active (%d ms)", ms);
      return kRelayActive;
    case kNoAnswer:
      LogDevice(link, kLogVerbose, "QueryCommand didn't get any answers after %d tries (%d ms)",
                static_cast<int>(tries), ms);
      // Silence after every pass is reported as kNoAttempt, not kNoAnswer; RadioLogin takes either
      // as a reason to send the wake sequence.
      return kNoAttempt;
    default:
      LogDevice(link, kLogFailures, "QueryCommand failed with error %d (%d ms)", result, ms);
      return result;
  }
}

int SendWake(DeviceLink& link) {
  TraceCommand(link, "\r<Sending Query Mode wake sequence...>\r");
  bool slow = false;
  for (uint32_t i = 0; i < kWakePackets; ++i) {
    int rc = TSWriteText(link, "\r");
    if (rc < 0) {
      LogDevice(link, kLogFailures, "SendWake failed with error %d after %d packets", rc,
                static_cast<int>(i));
      return rc;
    }
    // With a progress hook, progress is reported every kWakeProgressEvery packets, and the time
    // the report took comes off the gap. When one report takes the whole gap, that packet goes
    // without a pause and slow turns reporting off; later packets get the full gap again.
    uint32_t pause = kWakePacketGapMs;
    if (link.options.progressHook && !slow) {
      uint32_t t0 = MsTick();
      if (i % kWakeProgressEvery == 0 &&
          !ReportProgress(link, kWakePackets, i + 1, kProgressRunning)) {
        LogDevice(link, kLogSummary, "SendWake canceled by user after sending %d of %d packets",
                  static_cast<int>(i + 1), static_cast<int>(kWakePackets));
        return kStoppedByUser;
      }
      uint32_t spent = MsTick() - t0;
      if (spent > kWakePacketGapMs - 1) {
        slow = true;
        pause = 0;
      } else {
        pause = kWakePacketGapMs - spent;
      }
    }
    SleepPumping(pause);
  }
  if (slow)
    LogDevice(link, kLogVerbose, "SendWake executing too slow to send status (PIG status)!");
  LogDevice(link, kLogVerbose, "SendWake sent %d packets", static_cast<int>(kWakePackets));
  // The closing report is marked finished and its result is ignored, so a stop asked for at this
  // point changes nothing.
  ReportProgress(link, kWakePackets, kWakePackets, kProgressFinished);
  return 1;
}

int LoginCommand(DeviceLink& link, const char* name) {
  char command[32];
  if (name && name[0] != '\0') {
    size_t len = std::strlen(name);
    // Checked before the command is built, so a name too long for the device is refused before
    // anything is sent.
    if (len > kDeviceNameMax) {
      LogDevice(link, kLogFailures, "LoginCommand: Device name %s is wrong length (%d characters)",
                name, static_cast<int>(len));
      return kNameTooLong;
    }
    // A name with a line end or a blank in it would send a second command.
    int rc = CheckDeviceName(link, name);
    if (rc != 1) {
      LogDevice(link, kLogFailures, "LoginCommand: \"%s\" is an illegal device name (error %d)",
                name, rc);
      return rc;
    }
    std::snprintf(command, sizeof command, "login %s\r", name);
  } else {
    std::snprintf(command, sizeof command, "login\r");
  }
  char answer[kLoginAnswerSize];
  size_t len = sizeof answer;
  int rc = DeviceCommand(link, command, '>', kLoginTimeoutMs, answer, &len, nullptr);
  // An answer counts as a login only when it contains the prompt; kEmptyAnswer is also taken as
  // logged in.
  if (rc > 0) return std::strchr(answer, '>') ? 1 : kNotUnderstood;
  if (rc == kEmptyAnswer) return 1;
  return rc;
}

int ParseShowCommand(DeviceLink& link, char* idOut) {
  LoggerSettings& s = link.settings;
  // Only a Vk2 on old firmware is asked "show"; every other logger gets kBadArgument.
  if (s.typeCode != kTypeVk2 || s.newFirmware) {
    LogDevice(link, kLogFailures,
              "ParseShowCommand doesn't work with devices running \"new\" firmware.");
    return kBadArgument;
  }
  uint32_t start = MsTick();
  char answer[kShowAnswerSize];
  size_t len = sizeof answer;
  int rc = DeviceCommand(link, "show\r", '>', kShowTimeoutMs, answer, &len, nullptr);
  // Each label that is present but unreadable adds its own weight: 1 ID, 2 Version, 4 Radio, 8
  // Wake, 16 Resets. The logged sum therefore tells which failed, and a missing label is no error.
  int errors = 0;
  if (rc > 0) {
    const char* p = LabelValue(answer, "ID:");
    // With idOut, only the ID is wanted: it goes to idOut, and the settings, including the serial
    // number below, are left as they were.
    if (p && idOut) {
      return ReadWord(p, idOut, kDeviceNameMax + 1, kDeviceNameMax) > 0 ? 1 : kNotUnderstood;
    }
    if (p) {
      char word[kDeviceNameMax + 1];
      if (ReadWord(p, word, sizeof word, kDeviceNameMax) > 0) {
        CopyText(s.deviceName, word);
      } else {
        errors += 1;
      }
    }
    if ((p = LabelValue(answer, "Version:"))) {
      char word[kVersionTextMax + 1];
      int32_t major = 0, minor = 0, patch = 0;
      if (ReadWord(p, word, sizeof word, kVersionTextMax) > 0 &&
          ReadVersionNumber(word, &major, &minor, &patch) >= 2 && PlausibleMajor(major)) {
        CopyText(s.versionText, word);
        // Version 2.14 is stored as 214, and 2.1 as 210.
        s.version = major * 100 + minor * 10 + patch;
      } else {
        errors += 2;
      }
    }
    // A version below kOldestStorageModel, which is 1.10 in this encoding, ends the parse here
    // with kNotSupported. This happens before the serial number or the failure fields below are
    // touched.
    if (s.version < kOldestStorageModel) return kNotSupported;
    uint32_t value = 0;
    int32_t interval = 0;
    if ((p = LabelValue(answer, "Radio:"))) {
      if (ReadUnsigned(p, INT32_MAX, &value)) {
        s.radioMode = value;
      } else {
        errors += 4;
      }
    }
    if ((p = LabelValue(answer, "Wake:"))) {
      if (ReadInt(p, &interval)) {
        s.measurementInterval = interval;
      } else {
        errors += 8;
      }
    }
    if ((p = LabelValue(answer, "Resets:"))) {
      if (ReadUnsigned(p, UINT32_MAX, &value)) {
        link.resetCount = value;
      } else {
        errors += 16;
      }
    }
  }
  // The serial number is cleared on every path that reaches this point, whether the parse worked
  // or not.
  s.serialNumber[0] = '\0';
  int ms = ElapsedMs(start);
  if (rc < 0 || errors != 0) {
    LogDevice(link, kLogFailures, "ParseShowCommand failed with errors %d and %d (%d ms)",
              rc < 0 ? rc : 0, errors, ms);
    // A failure leaves the identity reading as unknown: empty name and version text, version -1,
    // interval -1 and radio mode 0.
    s.deviceName[0] = '\0';
    s.versionText[0] = '\0';
    s.version = -1;
    s.measurementInterval = -1;
    s.radioMode = 0;
    return kNotUnderstood;
  }
  LogDevice(link, kLogFailures, "ParseShowCommand found %s:%s:%d:%d:%d (%d ms)", s.deviceName,
            s.versionText, static_cast<int>(s.radioMode), s.measurementInterval,
            static_cast<int>(link.resetCount), ms);
  return 1;
}

namespace {

// The line of a version answer ("\r<name> <major>.<minor>[<patch>]\r>"). text is the line, cut
// to kVersionTextMax, when the answer has a line end; version is set when the line reads as a
// name and a plausible version.
struct VersionLine {
  bool hasLine = false;
  char text[kVersionTextMax + 1] = {};
  char name[kVerAnswerSize] = {};
  bool understood = false;
  int32_t version = 0;
};

VersionLine ParseVersionLine(const char* answer) {
  VersionLine line;
  // Leading carriage returns are skipped. With no carriage return ending the line, the answer is
  // taken as incomplete and only the defaults come back.
  const char* p = SkipCarriageReturns(answer);
  const char* cr = std::strchr(p, '\r');
  if (!cr) return line;
  line.hasLine = true;
  const size_t n = static_cast<size_t>(cr - p);
  CopyText(line.text, p, n < kVersionTextMax ? n : kVersionTextMax);
  const char* q = line.text;
  if (ReadWord(q, line.name, sizeof line.name, sizeof line.name - 1) == 0) return line;
  // q is moved past the name by hand because ReadWord takes its pointer by value and does not
  // advance it.
  q = SkipWhite(q) + std::strlen(line.name);
  int32_t major = 0, minor = 0, patch = 0;
  // fields counts the name as one, so fields >= 3 needs a name, a major and a minor. "<name> 2.1"
  // passes with version 210, and "<name> 2" does not.
  const int fields = 1 + ReadVersionNumber(q, &major, &minor, &patch);
  if (fields >= 3 && PlausibleMajor(major)) {
    line.understood = true;
    line.version = major * 100 + minor * 10 + patch;
  }
  return line;
}

// How VerCommand goes on after one answer: the next pass, the passes counted again from the
// first, or the end with the result it has.
enum class VerNext { kPass, kStartAgain, kDone };

// The state of one VerCommand run, shared by the Take functions. wait is the per-command timeout:
// longer on a radio link than on serial.
struct VerRun {
  DeviceLink& link;
  bool noShow;
  uint32_t start;
  uint32_t wait;
  // Stays 1 until some answer fails. TakeRejection reads 1 as no earlier failure, so one rejection
  // alone is asked again.
  int result = 1;
  int bare = 0;
};

// An answer with a point: the version line, or a garbled one worth asking again.
VerNext TakeVersionAnswer(VerRun& run, const char* answer) {
  LoggerSettings& s = run.link.settings;
  const VersionLine line = ParseVersionLine(answer);
  // The line text is kept even when it does not parse, so the settings show what the logger said.
  if (line.hasLine) CopyText(s.versionText, line.text);
  if (!line.understood) {
    run.result = kNotUnderstood;
    SleepPumping(kVerRetryPauseMs);
    return VerNext::kPass;
  }
  s.version = line.version;
  // A parsed version line marks the logger as new firmware; its type comes from the name on the
  // line.
  s.newFirmware = 1;
  s.typeCode = LookupDeviceType(line.name);
  CopyText(s.typeName, DeviceTypeName(s.typeCode));
  SetDeviceCapabilities(s);
  LogDevice(run.link, kLogSummary, "VerCommand found \"%s\" ver %d (%d ms)", s.versionText,
            s.version, ElapsedMs(run.start));
  run.result = 1;
  return VerNext::kDone;
}

// "get -ver" rejected: once may be line noise, twice means old Vk2 firmware, which knows only
// "show".
VerNext TakeRejection(VerRun& run) {
  LoggerSettings& s = run.link.settings;
  if (run.result == 1) {
    run.result = kNotUnderstood;
    SleepPumping(kVerRetryPauseMs);
    return VerNext::kPass;
  }
  s.newFirmware = 0;
  s.typeCode = kTypeVk2;
  CopyText(s.typeName, DeviceTypeName(kTypeVk2));
  LogDevice(run.link, kLogSummary, "VerCommand found Vk2 with old firmware (%d ms)",
            ElapsedMs(run.start));
  if (!run.noShow) ParseShowCommand(run.link, nullptr);
  SetDeviceCapabilities(s);
  run.result = 1;
  return VerNext::kDone;
}

// An answer with text in it, accepted (rc > 0) or rejected (kDeviceError).
VerNext TakeTextAnswer(VerRun& run, int rc, char (&answer)[kVerAnswerSize]) {
  // A rejected answer is judged too: the caller's copy is empty then, the raw one is not.
  CopyText(answer, run.link.answerBuffer.get(), kVerAnswerSize - 1);
  if (std::strchr(answer, '.')) return TakeVersionAnswer(run, answer);
  // A '+' at the start, after carriage returns, with at least four characters ends the run with
  // kLoaderRunning. Any other '+' answer only costs a pass.
  if (std::strchr(answer, '+')) {
    const char* p = SkipCarriageReturns(answer);
    const bool loader = p[0] == '+' && std::strlen(p) >= 4;
    run.result = loader ? kLoaderRunning : kNotUnderstood;
    return loader ? VerNext::kDone : VerNext::kPass;
  }
  // A first '$' waits kLoaderWaitPauseMs and asks again; a '$' right after another ends the run
  // with kLoaderWaiting.
  if (std::strchr(answer, '$')) {
    if (run.result == kLoaderWaiting) return VerNext::kDone;
    run.result = kLoaderWaiting;
    SleepPumping(kLoaderWaitPauseMs);
    return VerNext::kPass;
  }
  if (rc == kDeviceError) return TakeRejection(run);
  run.result = kNotUnderstood;
  LogDevice(run.link, kLogVerbose, "VerCommand couldn't decipher \"%s\" (%d ms)", answer,
            ElapsedMs(run.start));
  return VerNext::kPass;
}

// Judges the result and answer of one "get -ver".
VerNext TakeVerAnswer(VerRun& run, int rc, char (&answer)[kVerAnswerSize]) {
  // With one try per command, silence only costs a pass, and the last silent pass leaves
  // kNoAnswer. With more tries, kNoAnswer reaches the end below and finishes the run at once.
  if (rc == kNoAnswer && run.link.currentTries == 1) {
    run.result = kNoAnswer;
    return VerNext::kPass;
  }
  // An answer whose second character is '>' is recorded as kEchoHeard, and another pass follows.
  if (rc > 0 && answer[0] != '\0' && answer[1] == '>') {
    run.result = kEchoHeard;
    return VerNext::kPass;
  }
  // A bare carriage return or prompt restarts the pass count after a pause of run.wait. The third
  // bare answer in the run ends it with kNotUnderstood.
  if (rc > 0 && (std::strcmp(answer, "\r") == 0 || std::strcmp(answer, ">") == 0)) {
    run.result = kNotUnderstood;
    if (++run.bare >= kMaxBareAnswers) return VerNext::kDone;
    SleepPumping(run.wait);
    return VerNext::kStartAgain;
  }
  if (rc > 0 || rc == kDeviceError) return TakeTextAnswer(run, rc, answer);
  run.result = rc;
  return rc == kNoAnswer ? VerNext::kDone : VerNext::kPass;
}

}  // namespace

int VerCommand(DeviceLink& link, bool noShow) {
  LoggerSettings& s = link.settings;
  // An old-firmware Vk2, already known from the settings, is asked with "show" instead.
  if (s.typeCode == kTypeVk2 && !s.newFirmware) return ParseShowCommand(link, nullptr);

  VerRun run{link, noShow, MsTick(), link.RadioLink() ? kVerRadioWaitMs : kVerSerialWaitMs};
  // Two tries give 5 passes. Bare answers can restart the count at most twice, since the third
  // ends the run.
  const uint32_t passes = link.currentTries + kVerExtraPasses;
  uint32_t pass = 0;
  while (pass < passes) {
    char answer[kVerAnswerSize];
    size_t len = sizeof answer;
    int rc = DeviceCommand(link, "get -ver\r", '>', run.wait, answer, &len, nullptr);
    const VerNext next = TakeVerAnswer(run, rc, answer);
    if (next == VerNext::kDone) break;
    // A bare answer starts the count again.
    pass = next == VerNext::kStartAgain ? 0 : pass + 1;
  }
  // Any negative result clears the type and version, so no identity from an earlier answer
  // survives a failed run.
  if (run.result < 0) {
    LogDevice(link, kLogFailures, "VerCommand failed with error %d (%d ms)", run.result,
              ElapsedMs(run.start));
    ClearIdentity(s);
  }
  return run.result;
}

int SetBaudCommand(DeviceLink& link, int32_t rate) {
  uint32_t start = MsTick();
  if (!link.settings.newFirmware) {
    LogDevice(link, kLogFailures, "SetBaudCommand: device (%s) can't change baud rate",
              link.settings.deviceName);
    return kRefused;
  }
  // A rate the device has no code for falls back to code 0, the 9600 code, and the command is
  // still sent.
  int code = DeviceBaudCode(rate);
  if (code < 0) {
    LogDevice(link, kLogVerbose, "SetBaudCommand: unsupported baud rate %d, using 9600", rate);
    code = 0;
  }
  char command[32];
  std::snprintf(command, sizeof command, "set -baud %d\r", code);
  int result = kNoAnswer;
  for (uint32_t attempt = 0; attempt < link.currentTries; ++attempt) {
    char answer[kShortAnswerSize];
    size_t len = sizeof answer;
    int rc = DeviceCommand(link, command, 'K', kBaudTimeoutMs, answer, &len, nullptr);
    if (rc == kNoAnswer) {
      // A device already at 9600 may say nothing at all.
      if (code == 0) {
        result = 1;
        break;
      }
      result = kNoAnswer;
      // While the host is at the default rate, a silent try waits kBaudSettleMs before the next
      // one.
      if (link.baud == kDefaultBaud) SleepPumping(kBaudSettleMs);
      continue;
    }
    if (rc < 0) {
      result = rc;
      continue;
    }
    if (HasOk(answer)) {
      LogDevice(link, kLogVerbose, "SetBaudCommand set device baud rate to %d (%d ms)",
                code == 0 ? kDefaultBaud : rate, ElapsedMs(start));
      result = 1;
      break;
    }
    // An answer with neither OK nor a carriage return and prompt ends the tries; one that shows
    // the prompt is tried again.
    if (!std::strstr(answer, "\r>")) {
      LogDevice(link, kLogFailures, "SetBaudCommand failed: heard: %s (%d ms)", answer,
                ElapsedMs(start));
      result = kNotUnderstood;
      break;
    }
    result = kNotUnderstood;
    LogDevice(link, kLogVerbose, "SetBaudCommand failed (heard prompt): trying again (%d ms)",
              ElapsedMs(start));
  }
  if (result < 0) {
    LogDevice(link, kLogFailures, "SetBaudCommand failed with error %d (%d ms)", result,
              ElapsedMs(start));
  }
  // The pause follows every outcome, so the next command never comes straight after the baud
  // change.
  SleepPumping(kBaudAfterMs);
  return result;
}

namespace {

// Runs at most two rounds. It queries for a name when none was given, then logs in. If nothing
// answered it sends the wake sequence once and tries again, and a second silent round returns the
// last silence code.
int RadioLogin(DeviceLink& link, char* name) {
  bool woken = false;
  int result = kNoAnswer;
  for (;;) {
    bool wake = false;
    if (name[0] == '\0') {
      char heard[kDeviceNameMax + 1] = {};
      int rc = QueryCommand(link, heard, 1);
      if (rc > 0) {
        CopyText(name, kDeviceNameMax + 1, heard, kDeviceNameMax);
      } else if (rc == kNoAnswer || rc == kNoAttempt) {
        result = rc;
        wake = true;
      } else if (rc == kStoppedByUser) {
        return kStoppedByUser;
      } else {
        return rc;
      }
    }
    if (!wake) {
      int rc = LoginCommand(link, name);
      if (rc == 1) {
        CopyText(link.settings.deviceName, name, kDeviceNameMax);
        return 1;
      }
      // Any login failure other than silence is final; only kNoAnswer earns the wake sequence.
      if (rc != kNoAnswer) return rc;
      result = rc;
    }
    if (woken) return result;
    woken = true;
    int rc = SendWake(link);
    if (rc == kStoppedByUser) return kStoppedByUser;
    if (rc < 0) return rc;
  }
}

}  // namespace

int DeviceLogin(DeviceLink& link, char* name, const uint8_t* opaque, int8_t* baudCode) {
  (void)opaque;
  if (!name || !baudCode) return kMissingArgument;
  // A zero code means the default, 9600.
  if (*baudCode == 0) *baudCode = kBaudCode9600;
  if (HostBaudRate(*baudCode) < 0) return kBadArgument;
  // The host always starts at the default rate; another rate is set only after the device has
  // agreed to it below.
  int rc = TSHostBaud(link, kDefaultBaud);
  if (rc < 0) {
    LogDevice(link, kLogFailures, "DeviceLogin: host reports it can't change baud (error %d)", rc);
    return kNothingAnswered;
  }

  if (link.RadioLink()) {
    int result = RadioLogin(link, name);
    if (result == kStoppedByUser) return kStoppedByUser;
    // Silence, or a login that left no device name, is reported as kNothingAnswered.
    if (result == kNoAnswer || result == kNoAttempt ||
        (result > 0 && link.settings.deviceName[0] == '\0')) {
      LogDevice(link, kLogFailures, "DeviceLogin: nothing is listening over the radio");
      return kNothingAnswered;
    }
    if (result == kEchoHeard) {
      LogDevice(link, kLogFailures, "DeviceLogin thinks a relay must be active");
      return kRelayActive;
    }
    if (result < 0) {
      LogDevice(link, kLogFailures, "DeviceLogin failed with error %d", result);
      return result;
    }
    *baudCode = kBaudCode9600;  // a radio link always runs at 9600
  } else {
    // No login command is sent over serial: VerCommand, without "show", is what finds out whether
    // a logger is there and what it is.
    rc = VerCommand(link, true);
    if (rc == kNoAnswer) {
      LogDevice(link, kLogFailures, "DeviceLogin: nothing is listening over the serial port");
      return kNothingAnswered;
    }
    if (rc < 0) {
      LogDevice(link, kLogFailures, "DeviceLogin failed with error %d", rc);
      return rc;
    }
    int32_t rate = HostBaudRate(*baudCode);
    // Only rates the device has a code for are asked for: any other would leave the device at
    // 9600 while the host moved.
    if ((link.settings.capabilities & kCapBaudChange) && rate != link.baud &&
        DeviceBaudCode(rate) >= 0) {
      rc = SetBaudCommand(link, rate);
      // When the device refuses, both ends stay at 9600 and the caller's code is changed to say
      // so.
      if (rc < 0) {
        LogDevice(link, kLogVerbose, "DeviceLogin: device didn't change baud rate (error %d)", rc);
        *baudCode = kBaudCode9600;
      } else {
        // The host moves only after the device answered that it changed, so both ends switch
        // together.
        rc = TSHostBaud(link, rate);
        if (rc < 0) {
          LogDevice(link, kLogFailures, "DeviceLogin: host reports it can't change baud (error %d)",
                    rc);
          return kNothingAnswered;
        }
      }
    } else {
      *baudCode = kBaudCode9600;
    }
  }
  LogDevice(link, kLogSummary, "DeviceLogin communicating with a device running %s at %d baud",
            link.settings.versionText, link.baud);
  return 1;
}

int DisconnectDevice(DeviceLink& link, bool skipLogout) {
  // Returns 0, doing nothing, when no port is connected.
  if (!link.Connected()) return 0;
  int result = 1;
  if (!link.RadioLink()) {
    // Over serial the device is put back to the default rate, whatever that call returns, and the
    // result stays 1.
    if (link.baud != kDefaultBaud) SetBaudCommand(link, kDefaultBaud);
  } else {
    // On radio the result starts at kNoAttempt, which it keeps when skipLogout is set or the
    // logger never falls silent.
    result = kNoAttempt;
    for (uint32_t pass = 0; !skipLogout && pass < link.currentTries; ++pass) {
      TSFlush(link, FlushMode::kDiscardInput);
      TSWriteText(link, "logout\r");
      TraceCommand(link, "logout\r");
      SleepPumping(kLogoutPauseMs);
      // A logger that let go of the link no longer answers its own name.
      char probe[32];
      std::snprintf(probe, sizeof probe, "login %s\r", link.settings.deviceName);
      TSWrite(link, probe, std::strlen(probe), nullptr);
      TraceCommand(link, probe);
      char heard[kLogoutProbeSize + 1];
      size_t got = 0;
      // Silence to the probe ends the loop with 1. Any text means the logger still answers, so
      // logout is sent again, up to currentTries times.
      int rc = TSRead(link, heard, kLogoutProbeSize, &got);
      if (rc < 0) {
        result = rc;
        break;
      }
      if (got == 0) {
        result = 1;
        break;
      }
      heard[got] = '\0';
      TraceAnswer(link, heard);
      LogDevice(link, kLogVerbose, "DisconnectDevice: Device didn't disconnect, retrying");
    }
  }
  // The identity is cleared on every path, whether the logout worked or not.
  link.settings = LoggerSettings{};
  link.resetCount = 0;
  // With keepPortOpen the port stays open at the default rate; if that rate cannot be set, the
  // port is closed anyway.
  if (link.options.keepPortOpen) {
    int rc = TSHostBaud(link, kDefaultBaud);
    if (rc < 0) {
      TSClose(link);
      link.request.linkKind = kLinkNone;
      LogDevice(link, kLogFailures,
                "DisconnectDevice: Error setting host baud rate; can't keep port open (error %d)",
                rc);
    }
  } else {
    TSClose(link);
    link.request.linkKind = kLinkNone;
  }
  if (result > 0) LogDevice(link, kLogSummary, "DisconnectDevice successful");
  return result;
}

int ConnectDevice(DeviceLink& link, ConnectRequest* request) {
  if (!request) return kMissingArgument;
  // Commands need the link's answer buffer; TakeTextAnswer reads the raw answer from it.
  if (!link.answerBuffer) return kOutOfMemory;
  link.settings = LoggerSettings{};
  link.resetCount = 0;
  // The link kind sets how many tries each command gets. The other listed kinds are refused as
  // kNotSupported, and unknown ones as kMissingArgument.
  switch (request->linkKind) {
    case kLinkNone:
      return kBadArgument;
    case kLinkSerial:
      link.currentTries = link.options.serialTries;
      break;
    case kLinkRadio:
      link.currentTries = link.options.radioTries;
      break;
    case 20:
    case 40:
    case 100:
    case 110:
    case 120:
      return kNotSupported;
    default:
      return kMissingArgument;
  }
  if (request->baudCode == 0) request->baudCode = kBaudCode9600;
  if (HostBaudRate(request->baudCode) < 0) return kBadArgument;
  // Both names must end within their arrays before they are copied or used as C strings.
  if (!std::memchr(request->portName, '\0', sizeof request->portName) ||
      !std::memchr(request->deviceName, '\0', sizeof request->deviceName)) {
    return kBadArgument;
  }

  // An open port is reused; otherwise it opens at the default rate, which DeviceLogin also starts
  // from.
  if (!link.Connected()) {
    int rc = TSOpen(link, request->portName, kDefaultBaud);
    if (rc < 0) return rc;
  }
  // DeviceLogin works on the link's copy of the request; the baud code it settles on is passed
  // back to the caller.
  link.request = *request;
  SleepPumping(kOpenSettleMs);

  if (link.RadioLink() && link.request.configureRadio) {
    // Radio configuration gets kRadioConfigTries, and the radio tries are put back afterwards.
    link.currentTries = kRadioConfigTries;
    int32_t channel = link.request.radioChannel;
    int32_t subChannel = link.request.radioSubChannel;
    uint32_t mask = kRadioChannelBit | kRadioSubChannelBit;
    int rc = Kx1Config(link, &channel, &subChannel, nullptr, true, &mask);
    // Anything but full success, kPartlyDone included, fails the connection with
    // kRadioCommandMode.
    if (rc != 1) {
      if (!link.options.keepPortOpen) {
        link.request.linkKind = kLinkNone;
        TSClose(link);
      }
      return kRadioCommandMode;
    }
    link.currentTries = link.options.radioTries;
  }

  int rc = DeviceLogin(link, link.request.deviceName, link.request.opaque, &link.request.baudCode);
  request->baudCode = link.request.baudCode;
  // A failed login closes the port unless keepPortOpen; a successful one leaves it open.
  if (rc < 0 && !link.options.keepPortOpen) {
    TSClose(link);
    link.request.linkKind = kLinkNone;
  }
  return rc;
}

namespace {

// One session with a Kx1 radio module in AT command mode: the items done, the weights of those
// that failed (1 rch, 2 rsch, 4 rver, 8 the save), and the result so far.
struct AtRun {
  DeviceLink& link;
  uint32_t start;
  // Starts at 0 when setting, so only a successful save makes it 1; when reading it starts at 1.
  int result;
  uint32_t done = 0;
  int weights = 0;
  char answer[kShortAnswerSize] = {};

  int Send(const char* command, char waitChar, uint32_t timeoutMs) {
    size_t len = sizeof answer;
    return DeviceCommand(link, command, waitChar, timeoutMs, answer, &len, nullptr);
  }
  // Adds the item's weight, but only a negative code replaces the result, so an answer without OK
  // leaves the result as it was.
  void Failed(int weight, int rc) {
    weights += weight;
    if (rc < 0) result = rc;
  }
};

bool EnterAtCommandMode(AtRun& run) {
  // "+++" gets two attempts, each needing OK in its answer.
  for (int attempt = 0; attempt < kAtEnterAttempts; ++attempt)
    if (run.Send("+++", 'K', kAtTimeoutMs) > 0 && HasOk(run.answer)) return true;
  return false;
}

// Sets one number ("ATHP%X" the channel, "ATDT%X" the sub-channel).
void SetKx1Number(AtRun& run, const char* format, int32_t value, uint32_t bit, int weight,
                  const char* name) {
  char command[32];
  // The number goes out in upper-case hexadecimal: channel 12 is sent as "ATHPC\r".
  std::snprintf(command, sizeof command, format, static_cast<unsigned>(value));
  int rc = run.Send(command, 'K', kAtTimeoutMs);
  if (rc > 0 && HasOk(run.answer)) {
    LogDevice(run.link, kLogVerbose, "Kx1Config set %s to %d (%d ms)", name, value,
              ElapsedMs(run.start));
    run.done |= bit;
  } else {
    run.Failed(weight, rc);
  }
}

void SaveKx1Configuration(AtRun& run) {
  int rc = run.Send("ATWR\r", 'K', kAtSaveTimeoutMs);
  if (rc > 0 && HasOk(run.answer)) {
    LogDevice(run.link, kLogVerbose, "Kx1Config saved configuration (%d ms)", ElapsedMs(run.start));
    run.result = 1;
  } else {
    run.Failed(8, rc);
  }
}

// Reads one hexadecimal number ("ATHP" the channel, "ATDT" the sub-channel).
void ReadKx1Number(AtRun& run, const char* command, int32_t* value, uint32_t bit, int weight,
                   const char* name) {
  // A failed send counts only the weight; the result keeps its value.
  if (run.Send(command, '\r', kAtTimeoutMs) < 0) {
    run.weights += weight;
    return;
  }
  uint32_t read = 0;
  // The answer is read as hexadecimal, so "1A" gives 26.
  if (const char* p = run.answer; ReadHex(p, INT32_MAX, &read)) {
    *value = static_cast<int32_t>(read);
    LogDevice(run.link, kLogVerbose, "Kx1Config found %s %d (%d ms)", name, *value,
              ElapsedMs(run.start));
    run.done |= bit;
    return;
  }
  LogDevice(run.link, kLogVerbose, "Kx1Config could not find %s (%d ms)", name,
            ElapsedMs(run.start));
  run.weights += weight;
}

void ReadKx1Version(AtRun& run, char* version) {
  if (run.Send("ATVR\r", '\r', kAtTimeoutMs) < 0) {
    run.weights += 4;
  } else if (ReadWord(run.answer, version, kRadioVersionMax + 1, kRadioVersionMax) > 0) {
    LogDevice(run.link, kLogVerbose, "Kx1Config found rver %s (%d ms)", version,
              ElapsedMs(run.start));
    run.done |= kRadioVersionBit;
  } else {
    LogDevice(run.link, kLogVerbose, "Kx1Config could not find rver (%d ms)", ElapsedMs(run.start));
    run.weights += 4;
  }
}

// 1, or kRefused / the failure when the module would not leave command mode.
int LeaveAtCommandMode(AtRun& run) {
  // An answer without OK becomes kRefused; Kx1Config returns any failure here before it looks at
  // the items.
  int rc = run.Send("ATCN\r", 'K', kAtTimeoutMs);
  if (rc > 0 && !HasOk(run.answer)) rc = kRefused;
  if (rc < 0) {
    LogDevice(run.link, kLogFailures, "Kx1Config failed to get out of AT command mode: %d (%d ms)",
              rc, ElapsedMs(run.start));
  }
  return rc;
}

}  // namespace

int Kx1Config(DeviceLink& link, int32_t* channel, int32_t* subChannel, char* version, bool set,
              uint32_t* mask) {
  if (!mask) return kMissingArgument;
  // Negative numbers are refused only when setting; a read overwrites them.
  if (set && ((channel && *channel < 0) || (subChannel && *subChannel < 0))) return kBadArgument;
  AtRun run{link, MsTick(), set ? 0 : 1};
  // The wanted bits are copied because *mask is overwritten with the bits actually done.
  const uint32_t want = *mask;
  if (!EnterAtCommandMode(run)) {
    LogDevice(link, kLogFailures, "Kx1Config failed to get into AT command mode: %d (%d ms)",
              kRadioCommandMode, ElapsedMs(run.start));
    *mask = 0;
    return kRadioCommandMode;
  }

  // An item is handled only when its bit is asked for and its pointer is given.
  const bool wantChannel = (want & kRadioChannelBit) && channel;
  const bool wantSubChannel = (want & kRadioSubChannelBit) && subChannel;
  if (set) {
    if (wantChannel) SetKx1Number(run, "ATHP%X\r", *channel, kRadioChannelBit, 1, "rch");
    if (wantSubChannel) SetKx1Number(run, "ATDT%X\r", *subChannel, kRadioSubChannelBit, 2, "rsch");
    // The save is sent even when no item was asked for or every set failed.
    SaveKx1Configuration(run);
  } else {
    if (wantChannel) ReadKx1Number(run, "ATHP\r", channel, kRadioChannelBit, 1, "rch");
    if (wantSubChannel) ReadKx1Number(run, "ATDT\r", subChannel, kRadioSubChannelBit, 2, "rsch");
    if ((want & kRadioVersionBit) && version) ReadKx1Version(run, version);
  }

  int rc = LeaveAtCommandMode(run);
  if (rc < 0) return rc;

  // When some item worked, the result is kPartlyDone. For example, the channel is set and the
  // sub-channel fails: weights 2, and *mask ends as the channel bit. When setting with nothing
  // done, a successful save alone becomes kNotUnderstood.
  if (run.result < 0 || run.weights != 0) {
    if (run.done != 0) {
      run.result = kPartlyDone;
    } else if (set && run.result > 0) {
      // Nothing was programmed: saving the old configuration is no success.
      run.result = kNotUnderstood;
    }
    LogDevice(link, kLogFailures, "Kx1Config failed with error %d and %d (%d ms)", run.result,
              run.weights, ElapsedMs(run.start));
  }
  *mask = run.done;
  SleepPumping(kAtAfterMs);
  return run.result;
}

}  // namespace tarn
