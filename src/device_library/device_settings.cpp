/*
 * Reads or writes a chosen set of logger settings one command at a time, and also reads or sets
 * the logger clock and erases its data. DeviceSettings keeps a work mask of selector bits. On each
 * pass, RunStep runs the command for the first pending entry in kStepOrder against link.settings
 * and reports which bits to drop and which were transferred. The loop handles progress,
 * cancelling, fatal codes and re-logins after silence. DeviceTime uses a seconds counter or
 * separate time and date commands, depending on the capability bits. EraseData sends "yes" only
 * once the device's name matches the stored one.
 */
#include "device_library/device_settings.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "device_library/answer_parse.h"
#include "device_library/connect.h"
#include "device_library/device_codes.h"
#include "device_library/device_types.h"
#include "device_library/settings_commands.h"
#include "host_link/platform.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"

namespace tarn {

namespace {

// Pause after a failed step before the next one.
constexpr uint32_t kStepPauseMs = 100;
// One command serves all three radio bits, so together they form a single entry of kStepOrder.
constexpr uint32_t kRadioBits = kSelRadioChannel | kSelRadioSubChannel | kSelRadioVersion;
// Bits removed from the work by an old-firmware status report. The done mask gets
// kStatusReportDone instead, which has kSelIdentity in place of kSelSerialNumber.
constexpr uint32_t kStatusReportBits =
    kSelName | kSelSerialNumber | kSelMeasurementInterval | kSelRadioMode;
constexpr uint32_t kStatusReportDone =
    kSelName | kSelIdentity | kSelMeasurementInterval | kSelRadioMode;
constexpr uint32_t kClockTimeoutMs = 1500;
constexpr uint32_t kClockReadTimeoutMs = 3000;
constexpr size_t kClockAnswerSize = 48;
constexpr uint32_t kEraseTimeoutMs = 17000;

// The snapshot's order: who goes first when several settings are still to do.
constexpr uint32_t kStepOrder[] = {kSelIdentity,     0 /* status report */,
                                   kSelName,         kSelDeviceId,
                                   kSelReportMode,   kSelDepths,
                                   kSelLatitude,     kSelLongitude,
                                   kSelTimeZone,     kSelSite,
                                   kSelSerialNumber, kSelMeasurementInterval,
                                   kSelPadc,         kSelPorts,
                                   kSelTrait,        kSelRadioMode,
                                   kRadioBits,       kSelDataParameter,
                                   kSelBuildInfo,    kSelAdc30Cal,
                                   kSelAdc15Cal,     kSelApn,
                                   kSelApnUser,      kSelApnPassword,
                                   kSelAuthKey,      kSelHost,
                                   kSelIpPort};

// What one step did: the command's result, which bits leave the work set and which count as
// transferred. stop ends DeviceSettings at once and leaves the record untouched.
struct StepOutcome {
  int result = 1;
  uint32_t removed = 0;  // bits taken out of the work set
  uint32_t done = 0;     // bits transferred
  bool stop = false;     // return result at once, without the record
};

bool HasIdentity(const LoggerSettings& s) {
  // Identity counts as known only for new firmware that has a type code, a version text and a
  // nonzero version.
  return s.typeCode != 0 && s.newFirmware && s.versionText[0] != '\0' && s.version != 0;
}

bool IsOldVk2(const LoggerSettings& s) {
  return s.typeCode == kTypeVk2 && !s.newFirmware;
}

// Runs one command for a bit of the plain kind.
int SettingStep(DeviceLink& link, uint32_t bit, bool set) {
  LoggerSettings& s = link.settings;
  switch (bit) {
    case kSelName:
      return NameCommand(link, s.deviceName, set);
    case kSelDeviceId:
      return DeviceIDCommand(link, s.deviceId, set);
    case kSelReportMode:
      return ReportCommand(link, &s.reportMode, set);
    case kSelDepths:
      return DepthCommand(link, s.depths, set);
    case kSelLatitude:
      return LatitudeCommand(link, &s.latitude, set);
    case kSelLongitude:
      return LongitudeCommand(link, &s.longitude, set);
    case kSelTimeZone:
      return TimeZoneCommand(link, &s.timeZone, set);
    case kSelSite:
      return SiteCommand(link, s.site, set);
    case kSelSerialNumber:
      return SNCommand(link, s.serialNumber, set);
    case kSelMeasurementInterval:
      return WakeCommand(link, &s.measurementInterval, set);
    case kSelPadc:
      return PADCCommand(link, &s.padc, set);
    case kSelPorts:
      return PortsCommand(link, s.ports, set);
    case kSelTrait:
      return TraitCommand(link, &s.trait, set);
    case kSelRadioMode:
      return RmodeCommand(link, &s.radioMode, set);
    case kSelDataParameter:
      return DataParameterCommand(link, &s.dataParameter, set);
    case kSelBuildInfo:
      return TarnBuildCommand(link, s.buildInfo, set);
    case kSelAdc30Cal:
      return ADCcalCommand(link, 1, s.adc30Cal[0], s.adc30Cal[1], set);
    case kSelAdc15Cal:
      return ADCcalCommand(link, 2, s.adc15Cal[0], s.adc15Cal[1], set);
    case kSelApn:
      return APNCommand(link, s.apn, set);
    case kSelApnUser:
      return APNUserCommand(link, s.apnUser, set);
    case kSelApnPassword:
      return APNPasswdCommand(link, s.apnPassword, set);
    case kSelAuthKey:
      return AuthKeyCommand(link, s.authKey, set);
    case kSelHost:
      return HostCommand(link, s.host, set);
    case kSelIpPort:
      return IPPortCommand(link, &s.ipPort, set);
    // A bit not listed here, or several bits together, gives kBadArgument.
    default:
      return kBadArgument;
  }
}

// When writing there is nothing to send for identity, so it is only dropped. When reading, a known
// identity is marked done without a command. Otherwise VerCommand runs, and kNotSupported stops
// the whole run.
StepOutcome IdentityStep(DeviceLink& link, bool set) {
  StepOutcome out;
  LoggerSettings& s = link.settings;
  out.removed = kSelIdentity;
  if (set) return out;
  if (HasIdentity(s)) {
    out.done = kSelIdentity;
    return out;
  }
  out.result = VerCommand(link, false);
  if (out.result == kNotSupported) {
    LogDevice(link, kLogFailures, "DeviceSettings: old Vaultline model 007 not supported");
    out.stop = true;
    return out;
  }
  if (IsOldVk2(s)) {
    // The status report already gave name, interval and radio mode.
    out.removed = kStatusReportBits | kSelIdentity;
    if (out.result > 0) out.done = kStatusReportDone;
  } else if (out.result > 0) {
    out.done = kSelIdentity;
  }
  return out;
}

// All radio bits leave the work in a single step. When reading with a radio trait state of 0, no
// command is sent. Otherwise MSRadioCommand gets only the pending radio bits, and the mask it
// returns says which were done.
StepOutcome RadioStep(DeviceLink& link, uint32_t work, bool set) {
  StepOutcome out;
  LoggerSettings& s = link.settings;
  out.removed = kRadioBits;
  if (!set && RadioTraitState(s) == 0) {
    out.result = kRadioCommandMode;  // no radio fitted: counts as a partial snapshot
    return out;
  }
  uint32_t mask = work & kRadioBits;
  out.result =
      MSRadioCommand(link, &s.radioChannel, &s.radioSubChannel, s.radioVersion, set, &mask);
  out.done = mask & kRadioBits;
  return out;
}

// Runs exactly one command per call: the first entry of kStepOrder with a pending bit. E.g. with
// kSelSite and kSelName pending, NameCommand runs now and kSelSite waits for a later pass.
StepOutcome RunStep(DeviceLink& link, uint32_t work, bool set) {
  LoggerSettings& s = link.settings;
  for (uint32_t bits : kStepOrder) {
    if (bits == 0) {
      // The zero entry is the old-firmware status report. It is used only when reading a device
      // without newFirmware while name, interval or radio mode is pending, and one
      // ParseShowCommand then clears all the report bits.
      if (set || s.newFirmware || !(work & (kSelName | kSelMeasurementInterval | kSelRadioMode))) {
        continue;
      }
      StepOutcome out;
      out.removed = kStatusReportBits;
      out.result = ParseShowCommand(link, nullptr);
      if (out.result > 0) out.done = kStatusReportDone;
      return out;
    }
    if (!(work & bits)) continue;
    if (bits == kSelIdentity) return IdentityStep(link, set);
    if (bits == kRadioBits) return RadioStep(link, work, set);
    StepOutcome out;
    out.removed = bits;
    out.result = SettingStep(link, bits, set);
    if (out.result > 0) out.done = bits;
    // A failed latitude, longitude or site step also clears that bit from validMask.
    if (out.result < 0 && (bits == kSelLatitude || bits == kSelLongitude || bits == kSelSite)) {
      s.validMask &= ~bits;
    }
    return out;
  }
  // Result 0 with nothing removed, so the caller's next pass sees the same work and ends.
  return StepOutcome{0, 0, 0, false};  // only bits without a setting are left
}

// Settings finished so far: the asked count minus the pending bits, floored at 0 because work may
// also hold identity and trait. E.g. total 3 with 4 pending bits gives 0.
uint32_t Remaining(uint32_t total, uint32_t work) {
  uint32_t left = static_cast<uint32_t>(std::popcount(work));
  return left > total ? 0 : total - left;
}

}  // namespace

namespace {

// The settings a run goes for: those asked, and when reading, the identity unless it is known
// (done already then) and the trait when a radio setting needs it.
uint32_t WorkToDo(const LoggerSettings& s, uint32_t asked, bool writing, uint32_t* done) {
  uint32_t work = asked;
  if (writing) return work;
  // When reading, a nonzero version means identity is already known, so it counts as done without
  // a command. Otherwise it is added and runs first in kStepOrder, before the steps that depend on
  // newFirmware.
  if (s.version != 0) {
    work &= ~kSelIdentity;
    *done |= kSelIdentity;
  } else {
    work |= kSelIdentity;
  }
  // The radio step needs the trait to tell whether a radio is fitted, and the trait comes before
  // the radio bits in kStepOrder.
  if ((work & kRadioBits) && !(s.validMask & kSelTrait)) work |= kSelTrait;
  return work;
}

// What a step nobody answered leads to: the step again after a new login, the end of the run,
// or going on without one.
enum class AfterSilence { kRepeat, kGiveUp, kGoOn };

AfterSilence LoginAgain(DeviceLink& link, uint32_t* reconnects) {
  // Gives up after currentTries re-logins, or at once on a radio link. A successful login repeats
  // the silent step. kNothingAnswered ends the run, and any other login failure goes on without
  // the step.
  if (*reconnects >= link.currentTries || link.RadioLink()) return AfterSilence::kGiveUp;
  ++*reconnects;
  int rc = DeviceLogin(link, link.request.deviceName, link.request.opaque, &link.request.baudCode);
  if (rc > 0) {
    if (link.log)
      link.log->WriteEntry(kLogVerbose, "******", "DeviceSettings re-connected to device");
    return AfterSilence::kRepeat;
  }
  return rc == kNothingAnswered ? AfterSilence::kGiveUp : AfterSilence::kGoOn;
}

}  // namespace

// set must be 0 or 1. When writing, *record is copied into link.settings and sent from there. When
// reading, values land in link.settings, and at the end they are copied to *record with the
// transferred bits added to validMask. *selector returns the bits done.
int DeviceSettings(DeviceLink& link, LoggerSettings* record, uint32_t* selector, int set) {
  if (set != 0 && set != 1) return kBadArgument;
  if (!record || !selector) return kMissingArgument;
  LoggerSettings& s = link.settings;
  const bool writing = set == 1;
  const uint32_t asked = *selector;
  uint32_t done = 0;
  if (writing) s = *record;
  uint32_t work = WorkToDo(s, asked, writing, &done);

  // Progress counts against the bits asked, not the work, which may also hold identity and trait.
  const uint32_t total = static_cast<uint32_t>(std::popcount(asked));
  int overall = 1;
  int stepResult = 1;
  uint32_t lastWork = 0;
  bool firstPass = true;
  uint32_t savedWork = work;
  int savedOverall = overall;
  uint32_t reconnects = 0;
  for (;;) {
    // Cancelling returns kStoppedByUser and the bits done so far, but does not copy the settings
    // into the record.
    if (!ReportProgress(link, total, Remaining(total, work), kProgressRunning)) {
      LogDevice(link, kLogSummary,
                "DeviceSettings canceled by user after getting %d of %d settings",
                std::popcount(done), static_cast<int>(total));
      ReportProgress(link, total, Remaining(total, work), kProgressFinished);
      *selector = done;
      return kStoppedByUser;
    }
    // Echo, relay and missing logger name end the run at once, with that code as the overall
    // result.
    if (stepResult == kEchoHeard || stepResult == kRelayActive || stepResult == kNoLoggerName) {
      overall = stepResult;
      break;
    }
    // Any other failed step makes the run partial rather than failed.
    if (stepResult < 0) {
      overall = kPartlyDone;
      SleepPumping(kStepPauseMs);
    }
    bool repeat = false;
    // After silence and a successful re-login, the work and the overall result return to their
    // values from before the silent step. That step then runs again, and the repeat skips the
    // stall check.
    if (stepResult == kNoAnswer) {
      const AfterSilence next = LoginAgain(link, &reconnects);
      if (next == AfterSilence::kGiveUp) {
        overall = kNoAnswer;
        break;
      }
      if (next == AfterSilence::kRepeat) {
        work = savedWork;
        overall = savedOverall;
        repeat = true;
      }
    }
    if (!repeat) {
      // The run ends when nothing is left, or when the last pass removed no bit, as with RunStep's
      // 0 result.
      if (work == 0 || (!firstPass && work == lastWork)) break;
      firstPass = false;
      lastWork = work;
      savedWork = work;
      savedOverall = overall;
      // The re-login budget applies per step and resets only when a new step starts.
      reconnects = 0;
    }
    StepOutcome out = RunStep(link, work, writing);
    // Only the identity step stops early, returning its code with the record as it was.
    if (out.stop) {
      *selector = done;
      return out.result;
    }
    work &= ~out.removed;
    done |= out.done;
    stepResult = out.result;
  }

  // A run that asked for bits but transferred none, with no error, is reported as kRefused.
  if (done == 0 && asked != 0 && overall == 1) overall = kRefused;
  *selector = done;
  if (!writing) {
    s.validMask |= done;
    *record = s;
  }
  ReportProgress(link, total, total, kProgressFinished);
  return overall;
}

namespace {

// "2017-03-04 05:06:07": six numbers with their separators, each within its calendar range.
bool ReadDeviceDate(const char* p, std::tm* tm) {
  static constexpr char kSeparators[] = {'-', '-', ' ', ':', ':'};
  // Each field is checked against its range: year 1970..9999, and seconds up to 60 for a leap
  // second. The day is not checked against its month.
  static constexpr uint32_t kMax[] = {9999, 12, 31, 23, 59, 60};
  static constexpr uint32_t kMin[] = {1970, 1, 1, 0, 0, 0};
  uint32_t v[6] = {};
  for (int i = 0; i < 6; ++i) {
    if (i > 0) {
      if (kSeparators[i - 1] == ' ') {
        if (*p != ' ') return false;
      } else if (*p++ != kSeparators[i - 1]) {
        return false;
      }
    }
    if (!ReadUnsigned(p, kMax[i], &v[i]) || v[i] < kMin[i]) return false;
  }
  *tm = std::tm{};
  // tm counts years from 1900 and months from 0, so "2017-03-04" becomes tm_year 117 and tm_mon 2.
  tm->tm_year = static_cast<int>(v[0]) - 1900;
  tm->tm_mon = static_cast<int>(v[1]) - 1;
  tm->tm_mday = static_cast<int>(v[2]);
  tm->tm_hour = static_cast<int>(v[3]);
  tm->tm_min = static_cast<int>(v[4]);
  tm->tm_sec = static_cast<int>(v[5]);
  return true;
}

bool AcceptsClockSetting(const DeviceLink& link, const char* answer) {
  // Any answer containing OK is accepted; old firmware is also accepted on any '>' in the answer.
  if (std::strstr(answer, "OK")) return true;
  return !link.settings.newFirmware && std::strchr(answer, '>');
}

// A nonzero *time is sent as given, as device seconds. Zero or a null time uses the PC's current
// local time, and when time is not null the value sent is stored back.
int SetDeviceClock(DeviceLink& link, int32_t* time, uint32_t start) {
  const LoggerSettings& s = link.settings;
  std::tm fields{};
  int64_t value = 0;
  if (time && *time != 0) {
    if (*time < 0) return kBadArgument;  // before 2000: the device cannot hold it
    value = *time;
    std::time_t t = static_cast<std::time_t>(value + kTarnEpochOffset);
    fields = UtcTime(t);  // the value is local time already
  } else {
    std::time_t now = std::time(nullptr);
    if (now == static_cast<std::time_t>(-1)) {
      LogDevice(link, kLogFailures, "DeviceTime failed to get system time with error %d", -1);
      return kNotUnderstood;
    }
    // Local wall-clock seconds are the UTC time plus the PC's offset, shifted by kTarnEpochOffset.
    // A result outside 1..INT32_MAX is not sent.
    value = static_cast<int64_t>(now) + UtcOffsetSeconds() - kTarnEpochOffset;
    if (value <= 0 || value > INT32_MAX) return kNotUnderstood;
    if (time) *time = static_cast<int32_t>(value);
    fields = LocalTime(now);
  }

  char command[48];
  char answer[kClockAnswerSize];
  size_t len = sizeof answer;
  // A seconds-clock device takes the value in one command; the others get the time, then the date.
  if (s.capabilities & kCapSecondsClock) {
    std::snprintf(command, sizeof command, "set -sec %lu\r", static_cast<unsigned long>(value));
    int rc = DeviceCommand(link, command, '>', kClockTimeoutMs, answer, &len, nullptr);
    if (rc < 0) return rc;
    if (!AcceptsClockSetting(link, answer)) return kNotUnderstood;
    LogDevice(link, kLogVerbose, "DeviceTime set device tarnseconds to %d (%d ms)",
              static_cast<int>(value), ElapsedMs(start));
    return 1;
  }
  std::snprintf(command, sizeof command, "set -t %d:%d:%d\r", fields.tm_hour, fields.tm_min,
                fields.tm_sec);
  int rc = DeviceCommand(link, command, '>', kClockTimeoutMs, answer, &len, nullptr);
  // A date without its time leaves the clock wrong: a failed time step fails the setting.
  if (rc < 0) return rc;
  // Stricter than AcceptsClockSetting: old firmware must answer with a "\r>" prompt, not just any
  // '>'.
  if (!(std::strstr(answer, "OK") || (!s.newFirmware && std::strstr(answer, "\r>")))) {
    return kNotUnderstood;
  }
  LogDevice(link, kLogVerbose, "DeviceTime set device time to %d:%02d:%02d (%d ms)", fields.tm_hour,
            fields.tm_min, fields.tm_sec, ElapsedMs(start));
  std::snprintf(command, sizeof command, "set -d %d-%d-%d\r", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday);
  len = sizeof answer;
  rc = DeviceCommand(link, command, '>', kClockTimeoutMs, answer, &len, nullptr);
  if (rc < 0) return rc;
  if (!AcceptsClockSetting(link, answer)) return kNotUnderstood;
  LogDevice(link, kLogVerbose, "DeviceTime set device date to %d-%d-%d (%d ms)",
            fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday, ElapsedMs(start));
  return 1;
}

// The command is "get -sec" for the seconds counter, "get -t" for new firmware and "time" for old
// firmware. Any command failure is reported as kNotUnderstood, not as the link's code.
int ReadDeviceClock(DeviceLink& link, int32_t* time, uint32_t start) {
  const LoggerSettings& s = link.settings;
  const bool seconds = (s.capabilities & kCapSecondsClock) != 0;
  const char* command = seconds ? "get -sec\r" : s.newFirmware ? "get -t\r" : "time\r";
  char answer[kClockAnswerSize];
  size_t len = sizeof answer;
  int rc = DeviceCommand(link, command, '>', kClockReadTimeoutMs, answer, &len, nullptr);
  if (rc < 0) return kNotUnderstood;
  if (seconds) {
    const char* p = answer;
    uint32_t v = 0;
    if (!ReadUnsigned(p, UINT32_MAX, &v)) return kNotUnderstood;
    // A count above INT32_MAX does not fit the signed result and is refused.
    if (v > static_cast<uint32_t>(INT32_MAX)) {
      *time = 0;
      return kNotUnderstood;
    }
    *time = static_cast<int32_t>(v);
    LogDevice(link, kLogVerbose, "DeviceTime found device date/timr %ld TarnSeconds (%d ms)",
              static_cast<long>(v), ElapsedMs(start));
    return 1;
  }
  // The date may follow a "Date\Time:" label or start the answer itself.
  const char* p = std::strstr(answer, "Date\\Time:");
  p = p ? SkipWhite(p + std::strlen("Date\\Time:")) : SkipWhite(answer);
  std::tm tm{};
  if (!ReadDeviceDate(p, &tm)) return kNotUnderstood;
  const std::tm read = tm;
  // Read as local time in the PC's daylight-saving state of now, then moved by the same offset:
  // what comes out is the device's wall-clock reading as seconds since 2000.
  std::time_t now = std::time(nullptr);
  std::tm nowLocal = LocalTime(now);
  tm.tm_isdst = nowLocal.tm_isdst > 0 ? 1 : 0;
  std::time_t converted = std::mktime(&tm);
  if (converted == static_cast<std::time_t>(-1)) {
    *time = 0;
    return kNotUnderstood;
  }
  int64_t value = static_cast<int64_t>(converted) + UtcOffsetSeconds() - kTarnEpochOffset;
  if (value < INT32_MIN || value > INT32_MAX) {
    *time = 0;
    return kNotUnderstood;
  }
  *time = static_cast<int32_t>(value);
  LogDevice(link, kLogVerbose,
            "DeviceTime found device date/time %d-%d-%d %d:%02d:%02d or %ld (%d ms)",
            read.tm_year + 1900, read.tm_mon + 1, read.tm_mday, read.tm_hour, read.tm_min,
            read.tm_sec, static_cast<long>(value), ElapsedMs(start));
  return 1;
}

}  // namespace

int DeviceTime(DeviceLink& link, int32_t* time, bool set) {
  // Without the clock capability nothing is sent, and a read gets *time -1 with kRefused. A failed
  // read also sets -1, so -1 marks every read that produced no time.
  if (!(link.settings.capabilities & kCapClock)) {
    if (time) *time = -1;
    return kRefused;
  }
  uint32_t start = MsTick();
  // A read needs somewhere to store the time; a set may pass null to use the PC clock.
  if (!set && !time) return kMissingArgument;
  int rc = set ? SetDeviceClock(link, time, start) : ReadDeviceClock(link, time, start);
  if (rc < 0) {
    if (!set) *time = -1;
    LogDevice(link, kLogFailures, "DeviceTime failed with error %d (%d ms)", rc, ElapsedMs(start));
  }
  return rc;
}

// Reads the device's name with the name command on new firmware, or from the status report on old
// firmware, where '!' replaces '>' as the prompt. It then sends "yes" with a 17 s timeout, and an
// answer containing OK counts as success.
int EraseData(DeviceLink& link) {
  uint32_t start = MsTick();
  const LoggerSettings& s = link.settings;
  char name[kDeviceNameMax + 1] = {};
  char prompt = '>';
  int rc;
  if (s.newFirmware) {
    rc = NameCommand(link, name, false);
  } else {
    rc = ParseShowCommand(link, name);
    prompt = '!';
  }
  // Any failure to read the name is reported as an identity mismatch, not as the link error.
  if (rc < 0) {
    LogDevice(link, kLogFailures, "EraseData failed checking the identity of device (error %d)",
              rc);
    return kIdentityMismatch;
  }
  // Both names must be known: an erase is never sent to a device we cannot tell apart.
  if (name[0] == '\0' || s.deviceName[0] == '\0' ||
      std::strncmp(name, s.deviceName, kDeviceNameMax) != 0) {
    LogDevice(link, kLogFailures, "EraseData: Identity mismatch. Class: %s, Device: %s",
              s.deviceName, name);
    return kIdentityMismatch;
  }
  char answer[32];
  size_t len = sizeof answer;
  rc = DeviceCommand(link, "yes\r", prompt, kEraseTimeoutMs, answer, &len, nullptr);
  int result;
  if (rc > 0 && std::strstr(answer, "OK")) {
    LogDevice(link, kLogSummary, "InitializeDevice erased device data (%d ms)", ElapsedMs(start));
    return 1;
  }
  // A "DataFlash FAIL" answer, a device error, an empty last read or silence is taken as broken
  // data memory. Other failures keep their code, and an answer without OK becomes kNotUnderstood.
  if ((rc > 0 && std::strstr(answer, "DataFlash FAIL")) || rc == kDeviceError || rc == kNoAttempt ||
      rc == kNoAnswer) {
    result = kDataMemoryBroken;
    LogDevice(link, kLogFailures, "EraseData failed due to a broken DataFlash (%d ms)",
              ElapsedMs(start));
  } else {
    result = rc > 0 ? kNotUnderstood : rc;
    LogDevice(link, kLogFailures, "EraseData failed with error %d (%d ms)", result,
              ElapsedMs(start));
  }
  return result;
}

}  // namespace tarn
