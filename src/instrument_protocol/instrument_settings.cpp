/*
 * Reads and writes an instrument's settings over the serial protocol, one selector bit at a time.
 * GetInstInfo and SetInstInfo take bits off the selector in the fixed order of kGetOrder or
 * kSetOrder and hand each bit to ReadOne or WriteOne. Those look the bit up in the text and number
 * tables, or fall back to a switch for settings that need several commands. Values land in
 * protocol.settings and in the record sets, and collectedMask gains a bit for each setting read.
 * Record sets are loaded from the device or from settings-file text, and they are named and sorted
 * before being written back.
 */
#include "instrument_protocol/instrument_settings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>

#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "instrument_protocol/settings_file.h"
#include "instrument_protocol/tarn_protocol.h"

namespace tarn {

namespace {

constexpr uint32_t kSetTimeoutMs = 2000;
// The serial-number write waits twice as long as other setting writes.
constexpr uint32_t kSerialSetTimeoutMs = 4000;
constexpr size_t kSetReply = 64;
constexpr size_t kRecordReply = 32;
constexpr size_t kSetLine = 512;
constexpr size_t kRecordLine = 128;
// Number of attempts at reading or writing the serial number before the last result is returned.
constexpr int kSerialTries = 3;
// Once a kNoLoggerName result has caused more than this many serial-number re-reads in a row,
// GetInstInfo stops with that result.
constexpr int kMaxResets = 3;
// Counts assumed when the record-count query gets no answer, so GetRecords_Serial still asks for
// that many records and keeps whatever arrives.
constexpr int kAssumedEqnRecords = 100;
constexpr int kAssumedUserRecords = 25;
// Calibration slots on a Pletnode; every other type uses 20, per CalSlotCount.
constexpr int kPletnodeCalSlots = 7;

// TakeFirst clears selector bits in this order, so the list decides which setting GetInstInfo
// reads first. A set bit that is not in the list is never taken, and the loop stops once only such
// bits remain.
constexpr InstrumentSelector kGetOrder[] = {
    0x8,        0x2,       0x10,       0x800,      0x20,     0x40,       0x80,      0x100,
    0x100000,   0x8000,    0x400,      0x20000,    0x2000,   0x80000000, 0x4000,    0x800000,
    0x1,        0x40000,   0x80000,    0x4,        0x200000, 0x1000000,  0x2000000, 0x4000000,
    0x10000000, 0x8000000, 0x20000000, 0x40000000, 0x400000};

// Write order for SetInstInfo. It holds the same bits as kGetOrder, but a few sit in different
// places.
constexpr InstrumentSelector kSetOrder[] = {
    0x2,        0x8,        0x10,     0x20,       0x800,    0x40,       0x80,      0x100,
    0x100000,   0x8000,     0x400,    0x20000,    0x2000,   0x80000000, 0x4000,    0x800000,
    0x1,        0x40000,    0x80000,  0x4,        0x200000, 0x1000000,  0x2000000, 0x4000000,
    0x20000000, 0x40000000, 0x400000, 0x10000000, 0x8000000};

// A text setting that is read with one "get" and written with one "set".
struct TextSetting {
  InstrumentSelector bit;
  const char* get;
  const char* set;  // printf format with one %s
  const char* label;
  size_t maxChars;
  // Returns the buffer inside the settings that receives a read value and supplies the value to
  // write. maxChars bounds the read.
  char* (*field)(InstrumentSettings&);
};

// A numeric setting.
struct NumberSetting {
  InstrumentSelector bit;
  const char* get;
  const char* set;  // printf format with one %ld
  const char* label;
  // Values are read as long and narrowed to int32_t when stored; they are written back through
  // %ld.
  int32_t* (*field)(InstrumentSettings&);
};

// The lambdas capture nothing, so they convert to the plain function pointers the tables hold.
#define TEXT_FIELD(member) [](InstrumentSettings& s) -> char* { return s.member; }
#define NUMBER_FIELD(member) [](InstrumentSettings& s) -> int32_t* { return &s.member; }

// ReadOne and WriteOne search this table first, then kNumberSettings, and only then fall through
// to their switch for bits that need special handling.
const TextSetting kTextSettings[] = {
    {kInstSelName, "get -i", "set -i %s\r", "name", kInstNameMax, TEXT_FIELD(name)},
    {kInstSelFvals, "get -fvals", "set -fvals %s\r", "fvals", kLongTextMax, TEXT_FIELD(fvals)},
    {kInstSelAdc, "get -adc", "set -adc %s\r", "adc", kShortTextMax, TEXT_FIELD(adc)},
    {kInstSelAdcCal, "get -adccal", "set -adccal %s\r", "adccal", kMidTextMax, TEXT_FIELD(adcCal)},
    {kInstSelConfig, "get -config", "set -config %s\r", "config", kConfigMax, TEXT_FIELD(config)},
    {kInstSelP1Offset, "get -p1offset", "set -p1offset %s\r", "p1offset", kMidTextMax,
     TEXT_FIELD(p1Offset)},
    {kInstSelAuto, "get -auto", "set -auto %s\r", "autosec", kMidTextMax, TEXT_FIELD(autoText)},
    {kInstSelUsage, "get -usage", "set -usage %s\r", "usage", kLongTextMax, TEXT_FIELD(usage)},
    {kInstSelWtFactory, "get -wtfactory", "set -wtfactory %s\r", "wtfactory", kMidTextMax,
     TEXT_FIELD(wtFactory)},
    {kInstSelAdc15, "get -adc15", "set -adc15 %s\r", "adc15", kLongTextMax, TEXT_FIELD(adc15)},
    {kInstSelAdc30, "get -adc30", "set -adc30 %s\r", "adc30", kLongTextMax, TEXT_FIELD(adc30)},
    {kInstSelSample, "get -sample", "set -sample %s\r", "sample", kLongTextMax, TEXT_FIELD(sample)},
    {kInstSelUnitsText, "get -units", "set -units %s\r", "qbUnits", kLongTextMax,
     TEXT_FIELD(unitsText)},
    {kInstSelLocation, "get -loc", "set -loc %s\r", "location", kLongTextMax, TEXT_FIELD(location)},
    {kInstSelChai, "get -x", "set -x %s\r", "chai", kShortTextMax, TEXT_FIELD(chai)},
    {kInstSelExt, "get -ext", "set -ext %s\r", "ext", kShortTextMax, TEXT_FIELD(ext)},
    {kInstSelTadj, "get -tadj", "set -tadj %s\r", "tadj", kLongTextMax, TEXT_FIELD(tadj)},
    {kInstSelSys, "get -sys", "set -sys %s\r", "sys", kLongTextMax, TEXT_FIELD(sys)},
};

const NumberSetting kNumberSettings[] = {
    {kInstSelLanguage, "get -lang", "set -lang %ld\r", "device language", NUMBER_FIELD(language)},
    {kInstSelContrast, "get -contr", "set -contr %ld\r", "device contrast", NUMBER_FIELD(contrast)},
    {kInstSelUnits, "get -units", "set -units %ld\r", "device units", NUMBER_FIELD(units)},
};

#undef TEXT_FIELD
#undef NUMBER_FIELD

// The six p-values of the Hydrel 4 TDL family, in value slots 0 to 5.
const char* const kPValueNames[kPValueCount] = {"p0", "p3", "p5", "lwidth", "ltemp", "current"};

// Linear search that returns null when the bit has no text entry.
const TextSetting* FindText(InstrumentSelector bit) {
  for (const TextSetting& s : kTextSettings)
    if (s.bit == bit) return &s;
  return nullptr;
}

const NumberSetting* FindNumber(InstrumentSelector bit) {
  for (const NumberSetting& s : kNumberSettings)
    if (s.bit == bit) return &s;
  return nullptr;
}

// These two types keep uvals under the pvuser command, and every other type uses uvals.
bool UsesPvUser(int type) {
  return type == kInstrumentHydrel4 || type == kInstrumentHydrel4Tdl;
}

// Clears and returns the first bit of order that is set in selector. When none match, it returns 0
// and leaves selector unchanged. Example: for selector 0xA with kGetOrder, 0x8 is taken first and
// 0x2 is left.
template <size_t N>
InstrumentSelector TakeFirst(InstrumentSelector& selector, const InstrumentSelector (&order)[N]) {
  for (InstrumentSelector bit : order) {
    if (selector & bit) {
      selector &= ~bit;
      return bit;
    }
  }
  return 0;
}

// Sends one setting line; logs the success entry with the value sent. Returns 1 when the reply
// holds "OK", else the transport's result (positive without "OK" is not a failure).
int SendSetting(TarnProtocol& protocol, const char* line, const char* label, const char* value,
                uint32_t timeoutMs = kSetTimeoutMs) {
  char reply[kSetReply];
  size_t length = sizeof reply;
  uint32_t elapsed = 0;
  int r = DeviceCommand(protocol.link, line, kPrompt, timeoutMs, reply, &length, &elapsed);
  // A positive transport result whose reply lacks "OK" is returned as is, so callers see neither 1
  // nor a negative failure.
  if (r > 0 && std::strstr(reply, "OK") != nullptr) {
    LogProtocol(protocol, kLogSummary, "SetInstInfo set %s to \"%s\" (%d ms)", label, value,
                (int)elapsed);
    return 1;
  }
  return r;
}

int SendText(TarnProtocol& protocol, const char* format, const char* label, const char* value) {
  char line[kSetLine];
  std::snprintf(line, sizeof line, format, value);
  return SendSetting(protocol, line, label, value);
}

int SendNumber(TarnProtocol& protocol, const char* format, const char* label, long value) {
  char line[kSetLine];
  std::snprintf(line, sizeof line, format, value);
  char shown[32];
  // The number is also formatted on its own so the log shows the value without the command around
  // it.
  std::snprintf(shown, sizeof shown, "%ld", value);
  return SendSetting(protocol, line, label, shown);
}

int CalSlotCount(int type) {
  return type == kInstrumentPletnode ? kPletnodeCalSlots : 20;
}

// A Pletnode numbers slots from 1 and joins the number to the option, so j = 0 gives "get -cal1".
// Other types pass a zero-based index as a separate argument, so j = 0 gives "get -cal 0".
void CalCommand(int type, const char* verb, int j, char* out, size_t size) {
  if (type == kInstrumentPletnode) {
    std::snprintf(out, size, "%s -cal%d", verb, j + 1);
  } else {
    std::snprintf(out, size, "%s -cal %d", verb, j);
  }
}

// An answer with "OK" in it is the echo of an earlier command, not a serial number.
int ReadSerialNumber(TarnProtocol& protocol) {
  InstrumentSettings& s = protocol.settings;
  int r = kNotUnderstood;
  // Makes up to three attempts and stops at the first positive answer that is not an echo. A
  // failed transport result is retried as well. A blanked echo counts as not understood.
  for (int attempt = 0; attempt < kSerialTries; ++attempt) {
    r = GetValueString(protocol, "get -sn", kGetTimeoutMs, s.serialNumber, kInstSerialMax);
    if (r > 0 && std::strstr(s.serialNumber, "OK") != nullptr) {
      s.serialNumber[0] = '\0';
      r = kNotUnderstood;
      continue;
    }
    if (r > 0) break;
  }
  if (r > 0) {
    s.collectedMask |= kInstSelSerialNumber;
    return 1;
  }
  return r;
}

int ReadPValues(TarnProtocol& protocol) {
  InstrumentSettings& s = protocol.settings;
  int r = 0;
  // Every p-value is requested even after one fails. The bit is set if any request succeeds, but
  // the return value comes from the last request alone.
  for (size_t i = 0; i < kPValueCount; ++i) {
    char command[32];
    std::snprintf(command, sizeof command, "get -%s", kPValueNames[i]);
    r = GetValueString(protocol, command, kGetTimeoutMs, s.valueSlots[i], kLongTextMax);
    if (r > 0) s.collectedMask |= kInstSelPValues;
  }
  return r > 0 ? 1 : r;
}

// The calibration slots up to the first that does not answer; only the first one must.
int ReadCalList(TarnProtocol& protocol) {
  InstrumentSettings& s = protocol.settings;
  const int type = protocol.type;
  const int slots = CalSlotCount(type);
  for (int j = 0; j < slots; ++j) {
    char command[32];
    CalCommand(type, "get", j, command, sizeof command);
    int r = GetValueString(protocol, command, kGetTimeoutMs, s.valueSlots[j], kLongTextMax);
    // The failing slot is blanked, which also marks the end of the list for WriteOne. Only a
    // failure on slot 0 is reported; a later one still counts as success.
    if (r <= 0) {
      s.valueSlots[j][0] = '\0';
      return j == 0 ? r : 1;
    }
    s.collectedMask |= kInstSelCalList;
  }
  return 1;
}

// tau is read with hadj, and neither is a failure when missing.
int ReadHadjTau(TarnProtocol& protocol) {
  InstrumentSettings& s = protocol.settings;
  // The call never fails. A missing hadj leaves the bit clear, and a failed tau read keeps the tau
  // already in the settings.
  int r = GetValueString(protocol, "get -hadj", kGetTimeoutMs, s.hadj, kLongTextMax);
  if (r > 0) {
    s.collectedMask |= kInstSelHadjTau;
    long tau = 0;
    if (GetValueLong(protocol, "get -tau", kGetTimeoutMs, &tau) > 0) {
      s.tau = static_cast<int32_t>(tau);
    }
  }
  return 1;
}

int ReadPList(TarnProtocol& protocol) {
  InstrumentSettings& s = protocol.settings;
  const int type = protocol.type;
  int r = GetValueString(protocol, "get -p", kGetTimeoutMs, s.fvals, kLongTextMax);
  // QSA instruments also hold pv and c76. pv is asked for only after p succeeds, and its result
  // decides the return. c76 is read without affecting the return.
  if (type == kInstrumentQsa) {
    if (r > 0) r = GetValueString(protocol, "get -pv", kGetTimeoutMs, s.uvals, kLongTextMax);
    GetValueString(protocol, "get -c76", kGetTimeoutMs, s.calPrefs, kLongTextMax);
  }
  if (r > 0) s.collectedMask |= kInstSelPList;
  return r > 0 ? 1 : r;
}

int ReadOne(TarnProtocol& protocol, InstrumentSelector bit) {
  InstrumentSettings& s = protocol.settings;
  const int type = protocol.type;
  // Returns 1 on success and otherwise the transport's non-positive result. collectedMask gains
  // the bit only for a value actually read.
  if (const TextSetting* t = FindText(bit)) {
    int r = GetValueString(protocol, t->get, kGetTimeoutMs, t->field(s), t->maxChars);
    if (r > 0) s.collectedMask |= bit;
    return r > 0 ? 1 : r;
  }
  if (const NumberSetting* n = FindNumber(bit)) {
    long value = 0;
    int r = GetValueLong(protocol, n->get, kGetTimeoutMs, &value);
    if (r > 0) {
      *n->field(s) = static_cast<int32_t>(value);
      s.collectedMask |= bit;
      return 1;
    }
    return r;
  }
  switch (bit) {
    case kInstSelSerialNumber:
      return ReadSerialNumber(protocol);
    case kInstSelPValues:
      return ReadPValues(protocol);
    case kInstSelUvals: {
      const char* command = UsesPvUser(type) ? "get -pvuser" : "get -uvals";
      int r = GetValueString(protocol, command, kGetTimeoutMs, s.uvals, kLongTextMax);
      if (r > 0) s.collectedMask |= bit;
      return r > 0 ? 1 : r;
    }
    case kInstSelSample: {
      int r = GetValueString(protocol, "get -sample", kGetTimeoutMs, s.sample, kLongTextMax);
      if (r > 0) s.collectedMask |= bit;
      return 1;  // an instrument without a sample setting is no failure
    }
    case kInstSelCalList:
      return ReadCalList(protocol);
    case kInstSelEqnRecords:
    case kInstSelUserRecords: {
      // GetRecords_Serial's result is passed on unchanged, so an instrument with no records yields
      // 0 and leaves the bit clear.
      RecordSet& set = bit == kInstSelEqnRecords ? protocol.equationSet : protocol.userSet;
      int r =
          GetRecords_Serial(protocol, set, bit == kInstSelEqnRecords ? kRecordEqn : kRecordUser);
      if (r > 0) s.collectedMask |= bit;
      return r;
    }
    case kInstSelHadjTau:
      return ReadHadjTau(protocol);
    case kInstSelPList:
      return ReadPList(protocol);
    // A bit with no reader counts as done.
    default:
      return 1;
  }
}

int WriteOne(TarnProtocol& protocol, InstrumentSelector bit) {
  InstrumentSettings& s = protocol.settings;
  const int type = protocol.type;
  // Each write sends the value currently held in the settings, even if it was never collected.
  if (const TextSetting* t = FindText(bit))
    return SendText(protocol, t->set, t->label, t->field(s));
  if (const NumberSetting* n = FindNumber(bit)) {
    return SendNumber(protocol, n->set, n->label, *n->field(s));
  }
  switch (bit) {
    case kInstSelSerialNumber: {
      char line[kSetLine];
      std::snprintf(line, sizeof line, "set -sn %s\r", s.serialNumber);
      int r = 0;
      // kDeviceError ends the attempts at once and is reported as kNotPossible. Any other result
      // besides 1 is retried, up to three times in all.
      for (int attempt = 0; attempt < kSerialTries; ++attempt) {
        r = SendSetting(protocol, line, "device serial number", s.serialNumber,
                        kSerialSetTimeoutMs);
        if (r == 1) break;
        if (r == kDeviceError) return kNotPossible;
      }
      return r;
    }
    case kInstSelPValues: {
      int r = 0;
      for (size_t i = 0; i < kPValueCount; ++i) {
        // A value the settings do not hold is left at the instrument's own rather than blanked.
        if (s.valueSlots[i][0] == '\0') continue;
        char format[32];
        // %% leaves a literal %s for SendText to fill in. For slot 3 the format becomes "set
        // -lwidth %s\r".
        std::snprintf(format, sizeof format, "set -%s %%s\r", kPValueNames[i]);
        r = SendText(protocol, format, kPValueNames[i], s.valueSlots[i]);
      }
      return r;
    }
    case kInstSelUvals: {
      char line[kSetLine];
      std::snprintf(line, sizeof line, "%s %s\r", UsesPvUser(type) ? "set -pvuser" : "set -uvals",
                    s.uvals);
      return SendSetting(protocol, line, "uvals/pvuser", s.uvals);
    }
    case kInstSelCalList: {
      int r = 0;
      // Slots are written from 0 up to the first empty one, matching how ReadCalList blanks the
      // slot after the last answer.
      for (int j = 0; j < CalSlotCount(type) && s.valueSlots[j][0] != '\0'; ++j) {
        char command[32];
        CalCommand(type, "set", j, command, sizeof command);
        char line[kSetLine];
        std::snprintf(line, sizeof line, "%s %s\r", command, s.valueSlots[j]);
        char label[32];
        std::snprintf(label, sizeof label, "cal %d", j);
        r = SendSetting(protocol, line, label, s.valueSlots[j]);
      }
      return r;
    }
    case kInstSelHadjTau:
      // The tau result is dropped; only the hadj write decides the return.
      SendNumber(protocol, "set -tau %ld\r", "tau", s.tau);
      return SendText(protocol, "set -hadj %s\r", "hadj", s.hadj);
    case kInstSelPList: {
      int r = SendText(protocol, "set -p %s\r", "-p", s.fvals);
      if (type == kInstrumentQsa) {
        r = SendText(protocol, "set -pv %s\r", "-pv", s.uvals);
        if (s.calPrefs[0] != '\0') {
          int last = SendText(protocol, "set -c76 %s\r", "-c76", s.calPrefs);
          // A failed c76 write is reported as 0 rather than a negative result, so it cannot turn
          // the call into a failure. A successful one replaces the pv result.
          r = last < 0 ? 0 : last;
        }
      }
      return r;
    }
    case kInstSelEqnRecords:
      // The instrument's list is reset before the records are written back from index 0.
      // SendUntilOk's result is not checked.
      SendUntilOk(protocol, "reset -eqn\r");
      return SetRecords_Serial(protocol, protocol.equationSet, kRecordEqn);
    case kInstSelUserRecords:
      SendUntilOk(protocol, "reset -users\r");
      return SetRecords_Serial(protocol, protocol.userSet, kRecordUser);
    // A bit with no writer returns 0, which SetInstInfo treats as neither success nor failure.
    default:
      return 0;
  }
}

}  // namespace

// Callers treat a null return as an unknown record kind and reject the call.
const char* RecordWord(int kind) {
  if (kind == kRecordEqn) return "eqn";
  if (kind == kRecordUser) return "user";
  return nullptr;
}

// Reads every selected setting in kGetOrder order. The status stays 1 while every read succeeds
// and becomes kPartlyDone after any failure. An echo or no-answer result ends the call with that
// result. A kNoLoggerName result puts the serial-number bit back so it is read next. The selector
// == previous check ends the loop when a pass took no bit.
int GetInstInfo(TarnProtocol& protocol, InstrumentSelector selector) {
  if (selector == 0) {
    LogProtocol(protocol, kLogSummary, "GetInstInfo should be called with non-zero flags");
    return 0;
  }
  int status = 1;
  int last = 0;
  InstrumentSelector previous = 0;
  int resets = 0;
  while (selector != 0) {
    if (selector == previous) break;
    previous = selector;
    // Results are inspected at the top of the next pass, so these end the loop right after the
    // read that produced them.
    if (last == kEchoHeard || last == kNoAnswer) {
      status = last;
      break;
    }
    if (last == kNoLoggerName) {
      // resets is checked before it is raised, so four re-reads in a row are allowed and the fifth
      // kNoLoggerName ends the call.
      if (resets > kMaxResets) {
        status = kNoLoggerName;
        break;
      }
      selector |= kInstSelSerialNumber;
      ++resets;
    } else if (last < 0) {
      status = kPartlyDone;
    } else {
      resets = 0;
    }
    InstrumentSelector bit = TakeFirst(selector, kGetOrder);
    if (bit == 0) continue;
    last = ReadOne(protocol, bit);
  }
  // The final read has no later pass to inspect its result, so its failure is folded in here.
  if (status == 1 && last < 0) status = last;
  if (status < 0) LogProtocol(protocol, kLogSummary, "GetInstInfo could not collect all settings");
  return status;
}

// Writes every selected setting in kSetOrder order, with the same status rules as GetInstInfo but
// no serial-number re-reads. When a pass takes no bit, last becomes kNotUnderstood and the loop
// stops, so a selector holding a bit missing from kSetOrder does not end as plain success.
int SetInstInfo(TarnProtocol& protocol, InstrumentSelector selector) {
  if (selector == 0) {
    LogProtocol(protocol, kLogSummary, "SetInstInfo should be called with non-zero flags");
    return 0;
  }
  int status = 1;
  int last = 0;
  InstrumentSelector previous = 0;
  while (selector != 0) {
    if (last == kEchoHeard || last == -33 || last == kNoAnswer) {
      status = last;
      break;
    }
    if (last < 0) status = kPartlyDone;
    if (selector == previous) {
      last = kNotUnderstood;
      break;
    }
    previous = selector;
    InstrumentSelector bit = TakeFirst(selector, kSetOrder);
    if (bit == 0) continue;
    last = WriteOne(protocol, bit);
  }
  if (status == 1 && last < 0) status = last;
  if (status < 0) LogProtocol(protocol, kLogSummary, "SetInstInfo could not restore all settings");
  return status;
}

namespace {
constexpr int kRecordCountAttempts = 3;
}  // namespace

// Asks for the record count with "get -eqn" or "get -user", then fetches each record by index. If
// the count query fails in transport, 100 or 25 records are assumed. An answer that does not parse
// as a non-negative integer is asked again, up to three times. Fetching stops at the first
// negative result, and the set keeps what arrived. The call returns 1 even when nothing did.
int GetRecords_Serial(TarnProtocol& protocol, RecordSet& set, int kind) {
  const char* word = RecordWord(kind);
  if (word == nullptr) {
    LogProtocol(protocol, kLogSummary, "GetRecords_Serial found an unexpected record type \"%d\"",
                kind);
    return kBadArgument;
  }
  // An existing set is only logged, then cleared before reading.
  if (set.records) {
    LogProtocol(protocol, kLogSummary, "GetRecords_Serial found a non-null \"%s\" set", word);
  }
  set.Clear();
  char line[64];
  std::snprintf(line, sizeof line, "get -%s\r", word);
  char reply[kRecordReply];
  size_t length = sizeof reply;
  uint32_t elapsed = 0;
  int count = 0;
  // A count garbled by line noise is asked again; taken for "no records" it would lose them all.
  bool understood = false;
  for (int attempt = 0; attempt < kRecordCountAttempts && !understood; ++attempt) {
    // Restored to the full buffer before every attempt, since the previous call may have changed
    // it.
    length = sizeof reply;
    int r = DeviceCommand(protocol.link, line, kPrompt, kGetTimeoutMs, reply, &length, &elapsed);
    if (r <= 0) {
      count = kind == kRecordEqn ? kAssumedEqnRecords : kAssumedUserRecords;
      understood = true;
    } else {
      const char* p = reply;
      while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
      understood = std::sscanf(p, "%d", &count) == 1 && count >= 0;
    }
  }
  if (!understood) {
    LogProtocol(protocol, kLogFailures,
                "GetRecords_Serial could not understand the number of \"%s\" records", word);
    return kNotUnderstood;
  }
  if (count == 0) {
    LogProtocol(protocol, kLogSummary, "GetRecords_Serial found no \"%s\" records in instrument",
                word);
    return 0;
  }
  LogProtocol(protocol, kLogSummary, "GetRecords_Serial instrument reports %d \"%s\" records",
              count, word);
  // The trailing () value-initializes every record in the new array.
  set.records.reset(new (std::nothrow) SettingsRecord[count]());
  if (!set.records) {
    LogProtocol(protocol, kLogSummary, "GetRecords_Serial couldn't allocate memory for %d records",
                count);
    return kOutOfMemory;
  }
  int i = 0;
  for (; i < count; ++i) {
    char command[64];
    std::snprintf(command, sizeof command, "get -%s %d", word, i);
    if (GetValueString(protocol, command, kGetTimeoutMs, set.records[i].text, kRecordTextMax) < 0)
      break;
  }
  LogProtocol(protocol, kLogSummary, "GetRecords_Serial retrieved %d of %d \"%s\" records", i,
              count, word);
  // count holds only the records actually fetched, which may be fewer than the instrument
  // reported.
  set.count = i;
  if (i == 0) set.records.reset();
  return 1;
}

// Sorts the set by name, then writes records from index 0 up to the first one with empty text. A
// reply without "OK" only goes unlogged; the call returns 1 whatever the replies are.
int SetRecords_Serial(TarnProtocol& protocol, RecordSet& set, int kind) {
  const char* word = RecordWord(kind);
  if (word == nullptr) {
    LogProtocol(protocol, kLogSummary, "SetRecords_Serial found an unexpected record type \"%d\"",
                kind);
    return kBadArgument;
  }
  if (set.count == 0 || !set.records) {
    LogProtocol(protocol, kLogSummary, "SetRecords_Serial found an empty \"%s\" set", word);
    return 0;
  }
  // Sorting reorders the set in place, so the indices sent are the records' sorted positions.
  AlphabetizeRecords(protocol, set, kind);
  int i = 0;
  for (; i < set.count && set.records[i].text[0] != '\0'; ++i) {
    char line[kRecordLine];
    std::snprintf(line, sizeof line, "set -%s %d %s\r", word, i, set.records[i].text);
    char reply[kRecordReply];
    size_t length = sizeof reply;
    uint32_t elapsed = 0;
    int r = DeviceCommand(protocol.link, line, kPrompt, kSetTimeoutMs, reply, &length, &elapsed);
    if (r > 0 && std::strstr(reply, "OK") != nullptr) {
      LogProtocol(protocol, kLogSummary, "SetRecords_Serial set \"%s\" %d to \"%s\" (%d ms)", word,
                  i, set.records[i].text, (int)elapsed);
    }
  }
  LogProtocol(protocol, kLogSummary, "SetRecords_Serial retrieved %d of %d \"%s\" records", i,
              set.count, word);
  return 1;
}

// Counts consecutive keys such as eqn00, eqn01 (or user00 and on) in the file text, up to
// kMaxFileRecords, then reads each into the set. Reading stops at the first key whose text cannot
// be read. The call returns 0 when none was read and 1 otherwise.
int GetRecords_File(TarnProtocol& protocol, RecordSet& set, int kind, const char* fileText) {
  const char* word = RecordWord(kind);
  if (word == nullptr) {
    LogProtocol(protocol, kLogSummary, "GetRecords_File found an unexpected record type \"%d\"",
                kind);
    return kBadArgument;
  }
  if (set.records) {
    LogProtocol(protocol, kLogSummary, "GetRecords_File found a non-null \"%s\" set", word);
  }
  set.Clear();
  if (fileText == nullptr) return 0;
  int count = 0;
  char key[32];
  for (; count < kMaxFileRecords; ++count) {
    // "%s%02d" with word "eqn" and count 7 gives the key "eqn07".
    std::snprintf(key, sizeof key, "%s%02d", word, count);
    if (!HasKey(fileText, key)) break;
  }
  if (count == 0) {
    LogProtocol(protocol, kLogSummary, "GetRecords_File found no \"%s\" records in instrument",
                word);
    return 0;
  }
  set.records.reset(new (std::nothrow) SettingsRecord[count]());
  if (!set.records) {
    LogProtocol(protocol, kLogSummary, "GetRecords_File couldn't allocate memory for %d records",
                count);
    return kOutOfMemory;
  }
  int i = 0;
  for (; i < count; ++i) {
    std::snprintf(key, sizeof key, "%s%02d", word, i);
    if (!ReadTextKey(fileText, key, set.records[i].text, kRecordTextMax)) break;
    LogProtocol(protocol, kLogSummary, "GetRecords_File found \"%s\" %d as \"%s\"", word, i,
                set.records[i].text);
  }
  LogProtocol(protocol, kLogSummary, "GetRecords_File retrieved %d of %d \"%s\" records", i, count,
              word);
  set.count = i;
  if (i == 0) {
    set.records.reset();
    return 0;
  }
  return 1;
}

namespace {

// Maps the standard base64 alphabet to 0 to 63.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return 0;  // padding and strangers count as zero bits
}

}  // namespace

// An equation name is the text up to the first space, at most kRecordNameMaxEqn characters, with
// '_' shown as a space and '`' as a comma. A user record is base64, and its name is the fourth
// tab-separated field of the decoded bytes, up to kRecordNameMaxUser characters. The result is
// always terminated within nameSize, and other kinds get an empty name.
void RecordName(int kind, const char* text, char* name, size_t nameSize) {
  if (nameSize == 0) return;
  name[0] = '\0';
  if (text == nullptr) return;
  size_t n = 0;
  if (kind == kRecordEqn) {
    for (; text[n] != '\0' && text[n] != ' ' && n < kRecordNameMaxEqn && n + 1 < nameSize; ++n) {
      char c = text[n];
      name[n] = c == '_' ? ' ' : (c == '`' ? ',' : c);
    }
    name[n] = '\0';
    return;
  }
  if (kind != kRecordUser) return;
  // Decode the base64 text; the name is the fourth tab-separated field.
  char decoded[kRecordTextMax];
  size_t length = std::strlen(text);
  size_t out = 0;
  // Decodes only whole groups of four characters: four 6-bit values form 24 bits, which split into
  // three bytes. Characters short of a full group are ignored, and decoding stops before the
  // buffer would overflow.
  for (size_t i = 0; i + 4 <= length && out + 3 <= sizeof decoded; i += 4) {
    uint32_t bits = (Base64Value(text[i]) << 18) | (Base64Value(text[i + 1]) << 12) |
                    (Base64Value(text[i + 2]) << 6) | Base64Value(text[i + 3]);
    decoded[out++] = static_cast<char>((bits >> 16) & 0xFF);
    decoded[out++] = static_cast<char>((bits >> 8) & 0xFF);
    decoded[out++] = static_cast<char>(bits & 0xFF);
  }
  size_t i = 0;
  // Stops just past the third tab. Reaching the end of the data or a zero byte first leaves the
  // name empty.
  for (int tabs = 0; tabs < 3; ++i) {
    if (i >= out || decoded[i] == '\0') return;  // fewer than three tabs: no name
    if (decoded[i] == '\t') ++tabs;
  }
  for (; i < out && decoded[i] != '\t' && decoded[i] != '\0' && n < kRecordNameMaxUser &&
         n + 1 < nameSize;
       ++i) {
    name[n++] = decoded[i];
  }
  name[n] = '\0';
}

// Fills in the name of every record in the set from its text, using RecordName. Fails when the set
// has no array or the kind is unknown.
int ExtractNames(TarnProtocol& protocol, RecordSet& set, int kind) {
  if (!set.records) {
    LogProtocol(protocol, kLogSummary, "ExtractNames found an null record pointer");
    return kMissingArgument;
  }
  if (RecordWord(kind) == nullptr) {
    LogProtocol(protocol, kLogSummary, "ExtractNames found an unexpected record type \"%d\"", kind);
    return kBadArgument;
  }
  for (int i = 0; i < set.count; ++i) {
    RecordName(kind, set.records[i].text, set.records[i].name, kRecordNameSize);
  }
  return 1;
}

// Compares up to 32 characters of the two names, ignoring case. A name that ends first sorts
// earlier, so "AB" comes before "ABC" at i = 2.
bool NameBefore(const SettingsRecord& a, const SettingsRecord& b) {
  for (size_t i = 0; i < 32; ++i) {
    if (a.name[i] == '\0') return true;
    if (b.name[i] == '\0') return false;
    int ca = std::toupper(static_cast<unsigned char>(a.name[i]));
    int cb = std::toupper(static_cast<unsigned char>(b.name[i]));
    if (ca != cb) return ca < cb;
  }
  return false;
}

// Names every record, then insertion-sorts the set by NameBefore. A record that belongs earlier is
// lifted out, and the records before it shift right until its place is found. When ExtractNames
// fails, its negative result is returned and the set is left unsorted.
int AlphabetizeRecords(TarnProtocol& protocol, RecordSet& set, int kind) {
  if (RecordWord(kind) == nullptr) {
    LogProtocol(protocol, kLogSummary, "AlphabetizeRecords found an unexpected record type \"%d\"",
                kind);
    return kBadArgument;
  }
  int r = ExtractNames(protocol, set, kind);
  if (r < 0) return r;
  for (int i = 1; i < set.count; ++i) {
    // A record that is not before its predecessor stays put, so an already sorted set costs one
    // comparison per record.
    if (!NameBefore(set.records[i], set.records[i - 1])) continue;
    SettingsRecord lifted = set.records[i];
    int j = i;
    while (j > 0 && NameBefore(lifted, set.records[j - 1])) {
      set.records[j] = set.records[j - 1];
      --j;
    }
    set.records[j] = lifted;
  }
  return 1;
}

}  // namespace tarn
