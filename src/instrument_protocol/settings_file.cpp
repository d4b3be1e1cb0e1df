/*
 * Saves a device's settings to a settings file before an update and restores them afterwards.
 * TPSaveInfo collects the settings by device kind (logger snapshot, SDI-12 sensor channel or
 * instrument settings block), and WriteInfoFile writes them as a header followed by key="value"
 * lines, through a temporary file that is renamed into place. TPRestoreInfo uses the settings
 * still held in the protocol or, when there are none, has ReadInfoFile check the file's size,
 * form, type and required keys before the per-type readers fill the settings and heldMask. It then
 * sends the settings back. The settingsHeld flag and heldMask on the protocol carry the state from
 * the save to the restore.
 */
#include "instrument_protocol/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "host_link/platform.h"

#include "device_library/device_settings.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "instrument_protocol/tarn_protocol.h"
#include "sdi12/sdi12.h"

namespace tarn {

namespace {

// Time allowed for the Hydrel 4 "set -sensor 0" command that TPSaveInfo sends before collecting.
constexpr uint32_t kSensorTypeTimeoutMs = 2000;
constexpr size_t kSensorTypeReply = 32;
// Bounds the value ReadFive reads for a five-number line such as ports or depth.
constexpr size_t kPortsTextMax = 63;
// Quillbox value slots travel as cal00 to cal19.
constexpr int kFileCalSlots = 20;
constexpr int kTdlFileSlots = 5;  // the file carries p-value slots 0 to 4 as cal01 to cal05

// Logger SettingsSelector bits the file reader collects.
constexpr uint32_t kLogName = 0x1, kLogSerial = 0x2, kLogTrait = 0x8, kLogWake = 0x10,
                   kLogPorts = 0x20, kLogPadc = 0x40, kLogDeviceId = 0x80, kLogData = 0x100,
                   kLogRmode = 0x200, kLogRch = 0x400, kLogRsch = 0x800, kLogDepth = 0x2000,
                   kLogSite = 0x4000, kLogLat = 0x8000, kLogLon = 0x10000, kLogZone = 0x20000,
                   kLogApn = 0x40000, kLogApnUser = 0x80000, kLogPasswd = 0x100000,
                   kLogHost = 0x200000, kLogAuthKey = 0x400000, kLogIpPort = 0x800000,
                   kLogReport = 0x1000000, kLogAdc30 = 0x2000000, kLogAdc15 = 0x4000000,
                   kLogBuild = 0x8000000;
// ORed into the trait whenever the file has an rsch line.
constexpr uint32_t kTraitRadioFitted = 0x4001;
// The capabilities ReadLogger gives the snapshot for each logger family when its settings come
// from a file.
constexpr uint32_t kCapsFromFileVk20 = 0x707FFF7;
constexpr uint32_t kCapsFromFileVk2b = 0x474BE;
constexpr uint32_t kCapsFromFileFernpost = 0x24583;

// The lines every file of a kind holds; a file without one of them was cut short.
const char* const kInstrumentKeys[] = {
    "type",  "name",  "sn",       "lang",   "TarnBuild", "contr",   "config", "fvals",
    "uvals", "units", "adc",      "adccal", "calprefs",  "QBUnits", "sample", "usage",
    "adc15", "adc30", "location", "chai",   "extCal",    "tadj",    "tau",    "hadj"};
// Matches the lines FormatLogger always writes. The ADC and TarnBuild lines are written only when
// their bits are set, so they are not required.
const char* const kLoggerKeys[] = {"type", "deviceid", "name",   "sn",    "trait",    "wake",
                                   "padc", "ports",    "depth",  "rmode", "rch",      "rsch",
                                   "data", "site",     "lat",    "lon",   "timezone", "report",
                                   "apn",  "user",     "passwd", "host",  "authkey",  "ipport"};
// The seven lines FormatSensor writes.
const char* const kSensorKeys[] = {"type",        "identity",     "address", "addressInt",
                                   "calibration", "calibration2", "sn"};

// A test's replacement, set before the updates start and read by every update thread.
std::atomic<FileWriteFunction> gWriter{nullptr};

// The writer WriteAll uses when no test writer is set.
long SystemWrite(int fd, const void* bytes, size_t count) {
  return static_cast<long>(::write(fd, bytes, count));
}

// Lets the compiler check each call's arguments against its format.
void Append(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Measures the text first on a copy of the arguments, because a va_list is used up once it has
// been read. The string grows by n + 1 so that vsnprintf has room for its NUL, and is then cut
// back to n. An empty result or an encoding error (n <= 0) appends nothing.
void Append(std::string* out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    size_t at = out->size();
    out->resize(at + static_cast<size_t>(n) + 1);
    std::vsnprintf(&(*out)[at], static_cast<size_t>(n) + 1, format, args);
    out->resize(at + static_cast<size_t>(n));
  }
  va_end(args);
}

// Writes the five bytes as unsigned numbers separated by spaces, the form ReadFive parses back.
void AppendFive(std::string* out, const char* key, const uint8_t* bytes) {
  Append(out, "%s=\"%u %u %u %u %u\"\r\n", key, bytes[0], bytes[1], bytes[2], bytes[3], bytes[4]);
}

void FormatLogger(const LoggerSettings& s, std::string* out) {
  Append(out, "type=\"%s\"\r\n", s.typeName);
  Append(out, "deviceid=\"%s\"\r\n", s.deviceId);
  Append(out, "name=\"%s\"\r\n", s.deviceName);
  Append(out, "sn=\"%s\"\r\n", s.serialNumber);
  Append(out, "trait=\"%d\"\r\n", static_cast<int>(s.trait));
  Append(out, "wake=\"%d\"\r\n", s.measurementInterval);
  Append(out, "padc=\"%d\"\r\n", s.padc);
  AppendFive(out, "ports", s.ports);
  AppendFive(out, "depth", s.depths);
  if (s.validMask & kLogAdc15) {
    AppendFive(out, "ADC15 slopes", s.adc15Cal[0]);
    AppendFive(out, "ADC15 offsets", s.adc15Cal[1]);
  }
  if (s.validMask & kLogAdc30) {
    AppendFive(out, "ADC30 slopes", s.adc30Cal[0]);
    AppendFive(out, "ADC30 offsets", s.adc30Cal[1]);
  }
  Append(out, "rmode=\"%d\"\r\n", static_cast<int>(s.radioMode));
  Append(out, "rch=\"%d\"\r\n", s.radioChannel);
  Append(out, "rsch=\"%d\"\r\n", s.radioSubChannel);
  Append(out, "data=\"%d\"\r\n", s.dataParameter);
  Append(out, "site=\"%s\"\r\n", s.site);
  // %+ always writes a sign, and five decimals are kept. strtod reads the value back.
  Append(out, "lat=\"%+.5f\"\r\n", s.latitude);
  Append(out, "lon=\"%+.5f\"\r\n", s.longitude);
  Append(out, "timezone=\"%d\"\r\n", s.timeZone);
  Append(out, "report=\"%u\"\r\n", static_cast<unsigned>(s.reportMode));
  Append(out, "apn=\"%s\"\r\n", s.apn);
  Append(out, "user=\"%s\"\r\n", s.apnUser);
  Append(out, "passwd=\"%s\"\r\n", s.apnPassword);
  Append(out, "host=\"%s\"\r\n", s.host);
  Append(out, "authkey=\"%s\"\r\n", s.authKey);
  Append(out, "ipport=\"%u\"\r\n", static_cast<unsigned>(s.ipPort));
  if (s.validMask & kLogBuild) Append(out, "TarnBuild=\"%s\"\r\n", s.buildInfo);
}

// Keys are the word and a two-digit index, as user00 and user01. The loop stops at count, at the
// first empty text, or at once when there are no records.
void FormatRecords(const RecordSet& set, const char* word, std::string* out) {
  for (int i = 0; i < set.count && set.records && set.records[i].text[0] != '\0'; ++i) {
    Append(out, "%s%02d=\"%s\"\r\n", word, i, set.records[i].text);
  }
}

// Every key of kInstrumentKeys is written, even with an empty value, so that HasAllKeys passes
// when the file is read back. Empty values set no bit on reading, because ReadTextKey counts only
// non-empty text.
void FormatInstrument(const TarnProtocol& p, std::string* out) {
  const InstrumentSettings& s = p.settings;
  Append(out, "type=\"%s\"\r\n", MatchName(p.type));
  Append(out, "name=\"%s\"\r\n", s.name);
  Append(out, "sn=\"%s\"\r\n", s.serialNumber);
  Append(out, "lang=\"%ld\"\r\n", static_cast<long>(s.language));
  Append(out, "TarnBuild=\"%s\"\r\n", s.buildText);
  Append(out, "contr=\"%ld\"\r\n", static_cast<long>(s.contrast));
  Append(out, "config=\"%s\"\r\n", s.config);
  Append(out, "fvals=\"%s\"\r\n", s.fvals);
  Append(out, "uvals=\"%s\"\r\n", s.uvals);
  Append(out, "units=\"%ld\"\r\n", static_cast<long>(s.units));
  Append(out, "adc=\"%s\"\r\n", s.adc);
  Append(out, "adccal=\"%s\"\r\n", s.adcCal);
  Append(out, "calprefs=\"%s\"\r\n", s.calPrefs);
  Append(out, "QBUnits=\"%s\"\r\n", s.unitsText);
  Append(out, "sample=\"%s\"\r\n", s.sample);
  Append(out, "usage=\"%s\"\r\n", s.usage);
  Append(out, "adc15=\"%s\"\r\n", s.adc15);
  Append(out, "adc30=\"%s\"\r\n", s.adc30);
  Append(out, "location=\"%s\"\r\n", s.location);
  Append(out, "chai=\"%s\"\r\n", s.chai);
  Append(out, "extCal=\"%s\"\r\n", s.ext);
  Append(out, "tadj=\"%s\"\r\n", s.tadj);
  Append(out, "tau=\"%ld\"\r\n", static_cast<long>(s.tau));
  Append(out, "hadj=\"%s\"\r\n", s.hadj);
  // Quillbox slots are written from cal00 up to the first empty slot, and ReadQuillboxKeys stops
  // at the same place.
  if (p.type == kInstrumentQuillbox) {
    for (int i = 0; i < kFileCalSlots && s.valueSlots[i][0] != '\0'; ++i) {
      Append(out, "cal%02d=\"%s\"\r\n", i, s.valueSlots[i]);
    }
  }
  // The TDL always writes all five slots, numbered cal01 to cal05, even when they are empty.
  if (p.type == kInstrumentHydrel4Tdl) {
    for (int i = 0; i < kTdlFileSlots; ++i) {
      Append(out, "cal%02d=\"%s\"\r\n", i + 1, s.valueSlots[i]);
    }
  }
  FormatRecords(p.userSet, "user", out);
  FormatRecords(p.equationSet, "eqn", out);
}

// The address is written both as a character and as a number. ReadSensor reads only addressInt.
void FormatSensor(const SdiChannel& c, std::string* out) {
  Append(out, "type=\"Digital Sensor\"\r\n");
  Append(out, "identity=\"%s\"\r\n", c.identity);
  Append(out, "address=\"%c\"\r\n", c.address);
  Append(out, "addressInt=\"%i\"\r\n", static_cast<int>(c.address));
  Append(out, "calibration=\"%s\"\r\n", c.calibration);
  Append(out, "calibration2=\"%s\"\r\n", c.calibration2);
  Append(out, "sn=\"%s\"\r\n", c.serialNumber);
}

// Where the value of key starts (just after its opening quote), or null.
const char* FindValue(const char* text, const char* key) {
  // A match counts only at the start of a line and only when '=' follows the key at once. So
  // "user" never matches "user00=", and "sn" never matches inside another key.
  if (text == nullptr || key == nullptr || key[0] == '\0') return nullptr;
  size_t keyLength = std::strlen(key);
  for (const char* at = std::strstr(text, key); at != nullptr; at = std::strstr(at + 1, key)) {
    bool lineStart = at == text || at[-1] == '\n';
    if (!lineStart || at[keyLength] != '=') continue;
    const char* quote = std::strchr(at + keyLength, '"');
    return quote == nullptr ? nullptr : quote + 1;
  }
  return nullptr;
}

// The old Vk2b port keys hold quotes of their own (Port number="1" value="..."); they are found
// as plain text.
const char* FindLegacyValue(const char* text, const char* key) {
  // Searches the whole text and uses only the first occurrence. The key already holds the quoted
  // port number, so line starts are not checked.
  const char* at = std::strstr(text, key);
  if (at == nullptr) return nullptr;
  const char* quote = std::strchr(at + std::strlen(key), '"');
  return quote == nullptr ? nullptr : quote + 1;
}

// A whole settings file: the header, then only complete key="value" lines ended by CR LF.
bool WellFormed(const char* text, size_t length) {
  // An empty body after the header counts as well formed.
  const size_t headerLength = std::strlen(kSettingsFileHeader);
  // strlen stops at the first NUL, so a shorter result means that a NUL sits inside the file.
  // Without NULs, the strstr and strchr calls below stay within length.
  if (std::strlen(text) != length) return false;  // a NUL inside
  if (length < headerLength || std::strncmp(text, kSettingsFileHeader, headerLength) != 0)
    return false;
  const char* p = text + headerLength;
  const char* end = text + length;
  while (p < end) {
    const char* cr = std::strstr(p, "\r\n");
    if (cr == nullptr) return false;  // the last line was cut
    // The first '=' of the line ends the key. The key must be non-empty, a quote must follow the
    // '=', and the line must end in a quote, with at least =\"\" in between.
    const char* equals = static_cast<const char*>(std::memchr(p, '=', cr - p));
    if (equals == nullptr || equals == p || equals + 1 >= cr || equals[1] != '"' || cr[-1] != '"' ||
        cr - equals < 3)
      return false;
    for (const char* c = p; c < equals; ++c)
      if (*c == '"' || *c == '\r' || *c == '\n') return false;
    // A control byte in a value would reach the device as part of a command (an escape
    // sequence, a backspace, DEL): such a file was damaged and nothing of it is sent.
    for (const char* c = equals + 2; c < cr - 1; ++c) {
      const unsigned char byte = static_cast<unsigned char>(*c);
      if (byte < 0x20 || byte == 0x7F) return false;
    }
    // Moves past CR LF to the next line.
    p = cr + 2;
  }
  return true;
}

template <size_t N>
bool HasAllKeys(const char* text, const char* const (&keys)[N]) {
  for (const char* key : keys)
    if (!HasKey(text, key)) return false;
  return true;
}

// The type value must equal name exactly; values longer than 63 characters are cut before the
// compare.
bool TypeIs(const char* text, const char* name) {
  char value[64];
  return ReadTextKey(text, "type", value, sizeof value) && std::strcmp(value, name) == 0;
}

// Reads key into a text field of N bytes (at most maxChars characters); sets bit when found.
// Reads the keys of one settings file, collecting the bit of every key found in mask.
struct KeyReader {
  // The file text that every read searches.
  const char* text;
  // The bits of the keys found so far, which the caller turns into the held or collected mask.
  uint32_t mask = 0;

  template <size_t N>
  void Text(const char* key, char (&field)[N], uint32_t bit, size_t maxChars = N - 1) {
    // Clamped to the field, so a limit can only shorten a read. The 15-byte name field with
    // kInstNameMax keeps at most 8 characters. ReadTextKey empties the field even when the key is
    // missing, and the bit is set only for a non-empty value.
    if (maxChars > N - 1) maxChars = N - 1;
    if (ReadTextKey(text, key, field, maxChars + 1)) mask |= bit;
  }
  template <typename Field>
  void Long(const char* key, Field& field, uint32_t bit) {
    // The field keeps its value when the key is missing. A value that is not a number reads as 0
    // but still sets the bit, and the cast cuts the number to the field's type.
    long number = 0;
    if (ReadLongKey(text, key, &number)) {
      field = static_cast<Field>(number);
      mask |= bit;
    }
  }
  void Double(const char* key, double& field, uint32_t bit) {
    double number = 0;
    if (ReadDoubleKey(text, key, &number)) {
      field = number;
      mask |= bit;
    }
  }
};

// All five numbers must parse, or no byte is changed. The cast keeps each number modulo 256, so
// 300 becomes 44.
bool ReadFive(const char* text, const char* key, uint8_t* bytes) {
  char value[kPortsTextMax + 1];
  if (!ReadTextKey(text, key, value, sizeof value)) return false;
  unsigned v[5];
  if (std::sscanf(value, "%u %u %u %u %u", &v[0], &v[1], &v[2], &v[3], &v[4]) != 5) return false;
  for (int i = 0; i < 5; ++i) bytes[i] = static_cast<uint8_t>(v[i]);
  return true;
}

// Only the first entry of the slopes and of the offsets is checked, and 0 or 255 in either marks
// the calibration unusable.
bool CalUsable(const uint8_t (&cal)[2][kPortCount]) {
  return cal[0][0] != 0 && cal[0][0] != 255 && cal[1][0] != 0 && cal[1][0] != 255;
}

void ReadHydrel4Keys(KeyReader& r, TarnProtocol& p) {
  InstrumentSettings& s = p.settings;
  r.Text("sn", s.serialNumber, kInstSelSerialNumber);
  r.Text("config", s.config, kInstSelConfig);
  r.Text("tadj", s.tadj, kInstSelTadj);
  long tau = 0;
  char hadj[sizeof s.hadj];
  // tau and hadj count only as a pair. hadj is read into a local buffer so that s.hadj is left
  // alone when tau is missing or hadj is empty.
  if (ReadLongKey(r.text, "tau", &tau) && ReadTextKey(r.text, "hadj", hadj, sizeof hadj)) {
    s.tau = static_cast<int32_t>(tau);
    std::memcpy(s.hadj, hadj, sizeof hadj);
    r.mask |= kInstSelHadjTau;
  }
  r.Text("uvals", s.uvals, kInstSelUvals);
  // A record set marks its bit only when GetRecords_File reports at least one record.
  if (GetRecords_File(p, p.userSet, kRecordUser, r.text) > 0) r.mask |= kInstSelUserRecords;
  if (GetRecords_File(p, p.equationSet, kRecordEqn, r.text) > 0) r.mask |= kInstSelEqnRecords;
}

// The TDL's value slots 0 to 4, written as cal01 to cal05.
void ReadTdlSlots(KeyReader& r, InstrumentSettings& s) {
  for (int i = 0; i < kTdlFileSlots; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "cal%02d", i + 1);
    // Slot i comes from key cal0(i+1). Every slot found sets the same bit, and a missing slot is
    // emptied by ReadTextKey.
    if (ReadTextKey(r.text, key, s.valueSlots[i], sizeof s.valueSlots[i]))
      r.mask |= kInstSelPValues;
  }
}

void ReadQuillboxKeys(KeyReader& r, InstrumentSettings& s) {
  r.Text("sn", s.serialNumber, kInstSelSerialNumber);
  r.Text("name", s.name, kInstSelName, kInstNameMax);
  r.Long("contr", s.contrast, kInstSelContrast);
  r.Text("adc15", s.adc15, kInstSelAdc15);
  r.Text("adc30", s.adc30, kInstSelAdc30);
  for (int i = 0; i < kFileCalSlots; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "cal%02d", i);
    // Stops at the first missing or empty cal line, leaving the later slots as they were.
    if (!ReadTextKey(r.text, key, s.valueSlots[i], sizeof s.valueSlots[i])) break;
    r.mask |= kInstSelCalList;
  }
}

void ReadQsaKeys(KeyReader& r, TarnProtocol& p) {
  InstrumentSettings& s = p.settings;
  r.Text("config", s.config, kInstSelConfig);
  r.Text("sn", s.serialNumber, kInstSelSerialNumber);
  r.Text("tadj", s.tadj, kInstSelTadj);
  // fvals, uvals and calprefs share one bit, so any one of them found sets it.
  r.Text("fvals", s.fvals, kInstSelPList);
  r.Text("uvals", s.uvals, kInstSelPList);
  r.Text("calprefs", s.calPrefs, kInstSelPList);
  if (GetRecords_File(p, p.userSet, kRecordUser, r.text) > 0) r.mask |= kInstSelUserRecords;
}

void ReadImbrixKeys(KeyReader& r, InstrumentSettings& s) {
  r.Text("sn", s.serialNumber, kInstSelSerialNumber);
  r.Text("usage", s.usage, kInstSelUsage);
  r.Long("contr", s.contrast, kInstSelContrast);
  r.Text("tadj", s.tadj, kInstSelTadj);
  r.Text("fvals", s.fvals, kInstSelPList);
  r.Text("QBUnits", s.unitsText, kInstSelUnitsText);
}

// The keys of the instruments with a few settings each; false for the other types.
bool ReadSmallInstrumentKeys(KeyReader& r, int type, InstrumentSettings& s) {
  // Each case sets a bit for every key it finds. A type not listed here returns false without
  // reading, so the caller can try the larger readers.
  switch (type) {
    case kInstrumentHydrelLite:
      r.Text("sn", s.serialNumber, kInstSelSerialNumber);
      r.Long("lang", s.language, kInstSelLanguage);
      r.Long("contr", s.contrast, kInstSelContrast);
      r.Text("fvals", s.fvals, kInstSelFvals);
      r.Text("uvals", s.uvals, kInstSelUvals);
      break;
    case kInstrumentGasgauge:
      r.Text("sn", s.serialNumber, kInstSelSerialNumber);
      r.Long("contr", s.contrast, kInstSelContrast);
      r.Long("units", s.units, kInstSelUnits);
      break;
    case kInstrumentTq9Pro:
      r.Text("sn", s.serialNumber, kInstSelSerialNumber);
      r.Long("contr", s.contrast, kInstSelContrast);
      r.Long("units", s.units, kInstSelUnits);
      r.Text("adc", s.adc, kInstSelAdc);
      r.Text("sample", s.sample, kInstSelSample);
      break;
    case kInstrumentSorbex:
      r.Text("sn", s.serialNumber, kInstSelSerialNumber);
      r.Text("adccal", s.adcCal, kInstSelAdcCal);
      break;
    case kInstrumentHydrel3:
      r.Text("adccal", s.adcCal, kInstSelAdcCal);
      r.Text("config", s.config, kInstSelConfig);
      break;
    case kInstrumentPx7c:
    case kInstrumentZuz:
      r.Text("config", s.config, kInstSelConfig);
      r.Text("sn", s.serialNumber, kInstSelSerialNumber);
      break;
    case kInstrumentScd:
      r.Text("name", s.name, kInstSelName, kInstNameMax);
      r.Text("sn", s.serialNumber, kInstSelSerialNumber);
      break;
    case kInstrumentLumora:
      r.Text("location", s.location, kInstSelLocation);
      r.Text("chai", s.chai, kInstSelChai);
      r.Text("extCal", s.ext, kInstSelExt);
      r.Text("adccal", s.adcCal, kInstSelAdcCal);
      break;
    case kInstrumentRotapump:
      r.Text("sn", s.serialNumber, kInstSelSerialNumber);
      break;
    default:
      return false;
  }
  return true;
}

// The keys of the instruments with records, calibration lists or value slots; false for the
// other types.
bool ReadLargeInstrumentKeys(KeyReader& r, TarnProtocol& p) {
  // A type in neither reader makes ReadInstrument return kNotUnderstood.
  switch (p.type) {
    case kInstrumentQuillbox:
      ReadQuillboxKeys(r, p.settings);
      return true;
    case kInstrumentQsa:
      ReadQsaKeys(r, p);
      return true;
    case kInstrumentHydrel4:
      ReadHydrel4Keys(r, p);
      return true;
    case kInstrumentHydrel4Tdl:
      ReadHydrel4Keys(r, p);
      ReadTdlSlots(r, p.settings);
      return true;
    case kInstrumentImbrix:
      ReadImbrixKeys(r, p.settings);
      return true;
    default:
      return false;
  }
}

int ReadInstrument(TarnProtocol& p, const char* text) {
  // The type is checked before the keys, so a file made for another type gives kNotUnderstood even
  // when it is also incomplete.
  if (!TypeIs(text, MatchName(p.type))) return kNotUnderstood;
  if (!HasAllKeys(text, kInstrumentKeys)) return kSettingsFileDamaged;
  InstrumentSettings& s = p.settings;
  KeyReader r{text};
  if (!ReadSmallInstrumentKeys(r, p.type, s) && !ReadLargeInstrumentKeys(r, p))
    return kNotUnderstood;
  // Only what the file holds is written back; bits left from an earlier read are not.
  s.collectedMask = r.mask;
  // The same bits are kept as heldMask, which TPRestoreInfo copies into the snapshot's validMask.
  p.heldMask = r.mask;
  return 1;
}

// The ports line, or the five port keys of files from older updaters.
void ReadPortsOrLegacyPorts(KeyReader& r, LoggerSettings& s) {
  // A ports line is preferred. Otherwise all kPortCount legacy keys, such as Port number="2"
  // value, must be present, or the ports stay unchanged.
  if (ReadFive(r.text, "ports", s.ports)) {
    r.mask |= kLogPorts;
    return;
  }
  long values[kPortCount];
  for (int i = 0; i < kPortCount; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "Port number=\"%d\" value", i + 1);
    const char* value = FindLegacyValue(r.text, key);
    if (value == nullptr) return;  // the ports stay as they are
    values[i] = std::strtol(value, nullptr, 10);
  }
  for (int i = 0; i < kPortCount; ++i) s.ports[i] = static_cast<uint8_t>(values[i]);
  // The legacy ports are stored in any case, but they count as found only when the last port is
  // above 0.
  if (values[kPortCount - 1] > 0) r.mask |= kLogPorts;
}

// A radio sub-channel in the file means a radio is fitted. trait is what the trait becomes then.
void ReadRadioSubChannel(KeyReader& r, LoggerSettings& s, uint32_t trait) {
  // The trait is replaced only when rsch is present, and both bits are set together.
  long number = 0;
  if (ReadLongKey(r.text, "rsch", &number)) {
    s.radioSubChannel = static_cast<int32_t>(number);
    s.trait = trait;
    r.mask |= kLogRsch | kLogTrait;
  }
}

// The measurement side of a Vk20, mQ7 or ZRL2: identity, ports, depths and calibrations.
void ReadVk20Measurement(KeyReader& r, LoggerSettings& s) {
  // Slopes are written into the calibration arrays once their line parses, even when the bit stays
  // clear because the offsets are missing or CalUsable rejects them.
  r.Text("deviceid", s.deviceId, kLogDeviceId);
  r.Text("name", s.deviceName, kLogName);
  r.Text("sn", s.serialNumber, kLogSerial);
  r.Long("trait", s.trait, kLogTrait);
  r.Long("wake", s.measurementInterval, kLogWake);
  r.Long("padc", s.padc, kLogPadc);
  if (ReadFive(r.text, "ports", s.ports)) r.mask |= kLogPorts;
  if (ReadFive(r.text, "depth", s.depths)) r.mask |= kLogDepth;
  if (ReadFive(r.text, "ADC15 slopes", s.adc15Cal[0]) &&
      ReadFive(r.text, "ADC15 offsets", s.adc15Cal[1]) && CalUsable(s.adc15Cal))
    r.mask |= kLogAdc15;
  if (ReadFive(r.text, "ADC30 slopes", s.adc30Cal[0]) &&
      ReadFive(r.text, "ADC30 offsets", s.adc30Cal[1]) && CalUsable(s.adc30Cal))
    r.mask |= kLogAdc30;
  r.Text("TarnBuild", s.buildInfo, kLogBuild);
}

// The communication side of a Vk20, mQ7 or ZRL2: radio, site, reporting and the modem.
void ReadVk20Communication(KeyReader& r, LoggerSettings& s) {
  r.Long("data", s.dataParameter, kLogData);
  r.Long("rmode", s.radioMode, kLogRmode);
  r.Long("rch", s.radioChannel, kLogRch);
  // The trait passed here was read in ReadVk20Measurement, so that call must come first for the
  // radio bit to be added to the file's trait.
  ReadRadioSubChannel(r, s, s.trait | kTraitRadioFitted);
  // Site and host are cut to kSiteMax and kHostMax characters rather than to their full fields.
  r.Text("site", s.site, kLogSite, kSiteMax);
  r.Double("lat", s.latitude, kLogLat);
  r.Double("lon", s.longitude, kLogLon);
  r.Long("timezone", s.timeZone, kLogZone);
  r.Long("report", s.reportMode, kLogReport);
  r.Text("apn", s.apn, kLogApn);
  r.Text("user", s.apnUser, kLogApnUser);
  r.Text("passwd", s.apnPassword, kLogPasswd);
  r.Text("host", s.host, kLogHost, kHostMax);
  r.Text("authkey", s.authKey, kLogAuthKey);
  r.Long("ipport", s.ipPort, kLogIpPort);
}

// Whether the file names the logger type (a Vk20, mQ7 and ZRL2 read each other's files).
bool LoggerTypeMatches(int type, const char* text) {
  // ReadLogger calls this only for the Vk20 family, Vk2b and Fernpost, so the default case is
  // Fernpost.
  switch (type) {
    case kInstrumentVk20:
    case kInstrumentMq7:
    case kInstrumentZrl2:
      return TypeIs(text, "Vk20") || TypeIs(text, "mQ7") || TypeIs(text, "ZRL2");
    case kInstrumentVk2b:
      return TypeIs(text, "Vk2b");
    default:
      return TypeIs(text, "Fernpost");
  }
}

int ReadLogger(TarnProtocol& p, const char* text) {
  const int type = p.type;
  const bool vk20 = type == kInstrumentVk20 || type == kInstrumentMq7 || type == kInstrumentZrl2;
  // Any other type is refused before the text is looked at.
  if (!vk20 && type != kInstrumentVk2b && type != kInstrumentFernpost) return kNotSupported;
  if (!LoggerTypeMatches(type, text)) return kNotUnderstood;
  if (!HasAllKeys(text, kLoggerKeys)) return kSettingsFileDamaged;
  LoggerSettings& s = p.snapshot;
  KeyReader r{text};
  if (vk20) {
    ReadVk20Measurement(r, s);
    ReadVk20Communication(r, s);
    s.capabilities = kCapsFromFileVk20;
  } else if (type == kInstrumentVk2b) {
    r.Text("name", s.deviceName, kLogName);
    r.Text("sn", s.serialNumber, kLogSerial);
    r.Long("wake", s.measurementInterval, kLogWake);
    r.Long("padc", s.padc, kLogPadc);
    ReadPortsOrLegacyPorts(r, s);
    r.Text("TarnBuild", s.buildInfo, kLogBuild);
    s.capabilities = kCapsFromFileVk2b;
  } else {
    r.Text("name", s.deviceName, kLogName);
    r.Text("sn", s.serialNumber, kLogSerial);
    r.Long("rch", s.radioChannel, kLogRch);
    ReadRadioSubChannel(r, s, kTraitRadioFitted);
    r.Long("data", s.dataParameter, kLogData);
    s.capabilities = kCapsFromFileFernpost;
  }
  // Only heldMask records what was found. The snapshot's validMask is set from it by
  // TPRestoreInfo.
  p.heldMask = r.mask;
  return 1;
}

int ReadSensor(TarnProtocol& p, const char* text) {
  if (!TypeIs(text, "Digital Sensor")) return kNotUnderstood;
  if (!HasAllKeys(text, kSensorKeys)) return kSettingsFileDamaged;
  long address = 0;
  // The address comes from its number, so "48" gives the character '0'.
  if (ReadLongKey(text, "addressInt", &address)) p.sdi.address = static_cast<char>(address);
  // Each of these text fields is left empty when its key is missing or empty.
  ReadTextKey(text, "calibration", p.sdi.calibration, sizeof p.sdi.calibration);
  ReadTextKey(text, "calibration2", p.sdi.calibration2, sizeof p.sdi.calibration2);
  ReadTextKey(text, "sn", p.sdi.serialNumber, sizeof p.sdi.serialNumber);
  return 1;
}

// The serial-number part of the Hydrel 4 config checksum: the sum of the characters as signed
// bytes.
long SerialSum(const char* serial) {
  // Bytes above 0x7F count as negative. "AB" sums to 65 + 66 = 131.
  long sum = 0;
  for (const char* c = serial; *c != '\0'; ++c) sum += static_cast<signed char>(*c);
  return sum;
}

int WriteAll(int fd, const std::string& text) {
  // The writer is read once, so one file is written through one function even if a test swaps it
  // meanwhile.
  FileWriteFunction writer = gWriter.load();
  if (writer == nullptr) writer = SystemWrite;
  size_t done = 0;
  while (done < text.size()) {
    // A partial write continues from where it stopped. An interrupted write is retried, and a
    // write of zero bytes fails with -EIO so that the loop cannot spin.
    long n = writer(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? -errno : -EIO;
    }
    if (n == 0) return -EIO;
    done += static_cast<size_t>(n);
  }
  return 1;
}

}  // namespace

// Types not listed are instruments when they fall inside the table, including types whose
// SaveSelector is 0. Codes outside it are unsupported.
DeviceKind KindOfType(int type) {
  switch (type) {
    case kInstrumentVk2b:
    case kInstrumentVk20:
    case kInstrumentFernpost:
    case kInstrumentMq7:
    case kInstrumentZrl2:
      return DeviceKind::kLogger;
    case kInstrumentDigitalSensor:
      return DeviceKind::kDigitalSensor;
    case kInstrumentUnknown:
    case kInstrumentVk2:
    case kInstrumentLinkpost:
      return DeviceKind::kUnsupported;
    default:
      return type > 0 && type < kInstrumentTypeCount ? DeviceKind::kInstrument
                                                     : DeviceKind::kUnsupported;
  }
}

// The selector bits to collect for each type. Lumora changes from version 200 on and Hydrel 4
// above 204. 0 marks a type that has no save.
uint32_t SaveSelector(int type, uint32_t version) {
  switch (type) {
    case kInstrumentVk20:
    case kInstrumentMq7:
    case kInstrumentZrl2:
      return 0x7FFEFFF;
    case kInstrumentVk2b:
      return 0x8000077;
    case kInstrumentFernpost:
      return 0xD07;
    case kInstrumentQuillbox:
      return 0x2C0013;
    case kInstrumentScd:
      return 0x3;
    case kInstrumentHydrelLite:
      return 0x4000007A;
    case kInstrumentGasgauge:
      return 0xB2;
    case kInstrumentTq9Pro:
      return 0x100192;
    case kInstrumentSorbex:
      return 0x80027402;
    case kInstrumentHydrel3:
      return 0xC00;
    case kInstrumentLumora:
      return version >= 200 ? 0x7000C12 : 0x7000400;
    case kInstrumentQsa:
      return 0x28400802;
    case kInstrumentPx7c:
    case kInstrumentZuz:
      return 0x802;
    case kInstrumentHydrel4:
      return version > 204 ? 0x38000842 : 0x38000802;
    case kInstrumentHydrel4Tdl:
      return 0x38000806;
    case kInstrumentImbrix:
      return 0x20C08012;
    case kInstrumentRotapump:
      return 0x2;
    default:
      return 0;
  }
}

bool HasKey(const char* text, const char* key) {
  return FindValue(text, key) != nullptr;
}

// dest is emptied first, so a missing key leaves an empty string. The copy stops at a NUL, at the
// closing quote or at size - 1 characters, and only a non-empty result returns true. A size of 0
// returns false without writing.
bool ReadTextKey(const char* text, const char* key, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return false;
  dest[0] = '\0';
  const char* value = FindValue(text, key);
  if (value == nullptr) return false;
  size_t n = 0;
  while (value[n] != '\0' && value[n] != '"' && n + 1 < size) {
    dest[n] = value[n];
    ++n;
  }
  dest[n] = '\0';
  return n > 0;
}

// strtol skips leading spaces and reads base 10. A value with no digits gives 0 and still returns
// true, and *value is untouched when the key is missing.
bool ReadLongKey(const char* text, const char* key, long* value) {
  const char* at = FindValue(text, key);
  if (at == nullptr || value == nullptr) return false;
  *value = std::strtol(at, nullptr, 10);
  return true;
}

bool ReadDoubleKey(const char* text, const char* key, double* value) {
  const char* at = FindValue(text, key);
  if (at == nullptr || value == nullptr) return false;
  *value = std::strtod(at, nullptr);
  return true;
}

// Storing nullptr puts the system write back.
void SetSettingsFileWriter(FileWriteFunction writer) {
  gWriter.store(writer);
}

// out is replaced, not appended to. Any kind other than logger or sensor, unsupported kinds
// included, is written in the instrument form.
int FormatInfoFile(TarnProtocol& protocol, std::string* out) {
  out->assign(kSettingsFileHeader);
  switch (KindOfType(protocol.type)) {
    case DeviceKind::kLogger:
      FormatLogger(protocol.snapshot, out);
      break;
    case DeviceKind::kDigitalSensor:
      FormatSensor(protocol.sdi, out);
      break;
    default:
      FormatInstrument(protocol, out);
      break;
  }
  return 1;
}

int WriteInfoFile(TarnProtocol& protocol, const char* path) {
  if (path == nullptr || path[0] == '\0') return kMissingArgument;
  std::string text;
  FormatInfoFile(protocol, &text);

  // The new file is written beside the old one and renamed over it only once it is on disk, so
  // that a failed or interrupted write leaves the previous file whole.
  std::string temp = path;
  int fd = CreateTempFile(&temp);
  // No temporary file exists yet, so nothing needs removing.
  if (fd < 0) {
    int error = errno;
    LogProtocol(protocol, kLogFailures,
                "WriteInfoFile got error %d trying to open settings file %s", error, path);
    return -error;
  }
  int r = WriteAll(fd, text);
  // Once a step has failed, the later steps are skipped and the first error is kept. close still
  // runs on every path.
  if (r > 0 && SyncFile(fd) != 0) r = -errno;
  if (::close(fd) != 0 && r > 0) r = -errno;
  if (r > 0 && ReplaceByRename(temp, path) != 0) r = -errno;
  if (r < 0) {
    ::unlink(temp.c_str());
    LogProtocol(protocol, kLogFailures,
                "WriteInfoFile got error %d trying to write settings file %s", -r, path);
    return r;
  }
  // Make the rename itself durable.
  SyncFolderOf(path);
  return 1;
}

int ReadInfoFile(TarnProtocol& protocol, const char* path) {
  if (path == nullptr || path[0] == '\0') return kMissingArgument;
  // Never through a symbolic link planted in the data folder, and never blocking on a FIFO.
  int fd = OpenInputFile(path, true);
  // A descriptor that fdopen cannot wrap is closed here so that it does not leak.
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
  if (fd >= 0 && file == nullptr) ::close(fd);
  if (file == nullptr) {
    int error = errno;
    if (error == ELOOP) return kSettingsFileReadError;
    if (error == ENOENT) return kSettingsFileMissing;
    if (error == EIO) return kSettingsFileReadError;
    if (error == ENXIO) return kSettingsFileNoDevice;
    return -error;
  }
  struct stat info {};
  // Anything but a regular file is refused as unreadable.
  if (::fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    std::fclose(file);
    return kSettingsFileReadError;
  }
  // The size is checked before allocating, so a huge file never reaches new.
  if (static_cast<uint64_t>(info.st_size) > kMaxSettingsFileBytes) {
    std::fclose(file);
    return kSettingsFileDamaged;
  }
  size_t size = static_cast<size_t>(info.st_size);
  // The buffer is zeroed and one byte longer than the file, so the text always ends in a NUL for
  // the string searches.
  std::unique_ptr<char[]> text(new (std::nothrow) char[size + 1]());
  if (!text) {
    std::fclose(file);
    return kOutOfMemory;
  }
  size_t got = std::fread(text.get(), 1, size, file);
  bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) return kSettingsFileReadError;
  // Fewer bytes than fstat reported means that the file changed while it was read.
  if (got != size) return kSettingsFileDamaged;

  const DeviceKind kind = KindOfType(protocol.type);
  // An unsupported type is refused only after the file has been read, so a missing or damaged file
  // reports that error first.
  if (kind == DeviceKind::kUnsupported) return kNotSupported;
  if (!WellFormed(text.get(), size)) return kSettingsFileDamaged;
  switch (kind) {
    case DeviceKind::kLogger:
      return ReadLogger(protocol, text.get());
    case DeviceKind::kDigitalSensor:
      return ReadSensor(protocol, text.get());
    default:
      return ReadInstrument(protocol, text.get());
  }
}

int TPSaveInfo(TarnProtocol& protocol, const char* path) {
  const int type = protocol.type;
  // A snapshot version collected from a logger takes the place of the identity's version. Lumora
  // always uses the identity's version.
  uint32_t selector = SaveSelector(type, protocol.snapshot.version > 0
                                             ? static_cast<uint32_t>(protocol.snapshot.version)
                                             : protocol.identity.version);
  if (type == kInstrumentLumora) selector = SaveSelector(type, protocol.identity.version);
  int r = kNotSupported;
  switch (KindOfType(type)) {
    case DeviceKind::kLogger: {
      r = DeviceSettings(protocol.link, &protocol.snapshot, &selector, 0);
      // A logger without a name gives up the held settings and writes no file.
      if (r == kNoLoggerName) {
        protocol.settingsHeld = false;
        protocol.heldMask = 0;
        LogProtocol(protocol, kLogSummary,
                    "TPSaveInfo does not save data for an uninitialized device");
        return kNoLoggerName;
      }
      if (type == kInstrumentVk20 || type == kInstrumentMq7 || type == kInstrumentZrl2)
        protocol.settingsHeld = true;
      break;
    }
    case DeviceKind::kDigitalSensor:
      r = SDIReadAll(protocol.sdi);
      break;
    case DeviceKind::kInstrument:
      // selector 0 leaves r at kNotSupported, so the call logs it and returns that code.
      if (selector == 0) break;  // a type without a save (pletnode)
      if (type == kInstrumentHydrel4) {
        char reply[kSensorTypeReply];
        size_t length = sizeof reply;
        uint32_t elapsed = 0;
        int s = DeviceCommand(protocol.link, "set -sensor 0\r", kPrompt, kSensorTypeTimeoutMs,
                              reply, &length, &elapsed);
        // The sensor-type command is only logged; collection goes ahead whether it worked or not.
        if (s > 0 && std::strstr(reply, "OK") != nullptr) {
          LogProtocol(protocol, kLogSummary, "TPSaveInfo set HLS4 sensor type to '0' (%d ms)",
                      (int)elapsed);
        } else {
          if (s > 0) s = kNotUnderstood;
          LogProtocol(protocol, kLogSummary,
                      "TPSaveInfo received error %d setting HLS4 sensor type to '0' (%d ms)", s,
                      (int)elapsed);
        }
      }
      r = GetInstInfo(protocol, selector);
      // The file and heldMask record what was actually collected rather than what was asked for.
      selector = protocol.settings.collectedMask;
      break;
    default:
      break;
  }
  // A partial collection is still written to the file and is returned as kPartlyDone.
  if (r < 0 && r != kPartlyDone) {
    LogProtocol(protocol, kLogFailures,
                "TPSaveInfo received error %d trying to collect device settings", r);
    return r;
  }
  protocol.settingsHeld = true;
  protocol.heldMask = selector;
  int w = WriteInfoFile(protocol, path);
  if (w < 0) {
    LogProtocol(protocol, kLogFailures,
                "TPSaveInfo received error %d trying to save device settings to a temp file", w);
    return w;
  }
  LogProtocol(protocol, kLogSummary,
              "TPSaveInfo successfully retrieved and saved device settings to a temp file");
  return r == kPartlyDone ? kPartlyDone : 1;
}

int TPRestoreInfo(TarnProtocol& protocol, const char* path, const char* newSerialNumber) {
  // Settings held from a save in this run are sent as they are. Only without them is the file
  // read.
  if (!protocol.settingsHeld) {
    int r = ReadInfoFile(protocol, path);
    if (r < 0) {
      LogProtocol(protocol, kLogFailures,
                  "TPRestoreInfo received error %d trying to read device settings from %s", r,
                  path != nullptr ? path : "");
      return r;
    }
    protocol.settingsHeld = true;
    // This also runs for instruments and sensors, which do not use the snapshot's mask.
    protocol.snapshot.validMask = protocol.heldMask;
  }
  const int type = protocol.type;
  const bool newSerial = newSerialNumber != nullptr && newSerialNumber[0] != '\0';
  int r = kNotSupported;
  switch (KindOfType(type)) {
    case DeviceKind::kLogger: {
      LoggerSettings& s = protocol.snapshot;
      if (newSerial) {
        CopyText(s.serialNumber, newSerialNumber, kSerialNumberMax);
        s.validMask |= kLogSerial;
      }
      // When the file gave a device id, the serial bit is cleared, so no serial number is sent,
      // the new one included.
      if (s.validMask & kLogDeviceId) s.validMask &= ~kLogSerial;
      uint32_t selector = s.validMask;
      r = DeviceSettings(protocol.link, &s, &selector, 1);
      // A selector left at 0 also ends the restore, returning whatever DeviceSettings gave.
      if ((r < 0 && r != kPartlyDone) || selector == 0) {
        LogProtocol(protocol, kLogFailures,
                    "TPRestoreInfo received error %d trying to upload device settings", r);
        return r;
      }
      break;
    }
    case DeviceKind::kDigitalSensor:
      r = SDIWriteAll(protocol.sdi);
      break;
    case DeviceKind::kInstrument: {
      InstrumentSettings& s = protocol.settings;
      if (newSerial) {
        if (type == kInstrumentHydrel4 || type == kInstrumentHydrel4Tdl) {
          // The config value carries a checksum over the serial number.
          long config = std::strtol(s.config, nullptr, 10);
          // The old serial's sum is taken out and the new one's added. Config "1000" with serial
          // "AB" (131) changed to "AC" (132) becomes "1001". The new serial is cut to
          // kInstSerialMax first, so the sum matches the serial that is stored.
          config = config - SerialSum(s.serialNumber);
          char cut[kInstSerialMax + 1];
          CopyText(cut, newSerialNumber, kInstSerialMax);
          config += SerialSum(cut);
          std::snprintf(s.config, sizeof s.config, "%u", static_cast<unsigned>(config));
          s.collectedMask |= kInstSelConfig;
        }
        CopyText(s.serialNumber, newSerialNumber, kInstSerialMax);
        s.collectedMask |= kInstSelSerialNumber;
      }
      // After a file read the mask holds only the keys found in the file, plus the bits set above
      // for a new serial.
      r = SetInstInfo(protocol, s.collectedMask);
      break;
    }
    default:
      break;
  }
  if (r >= 0)
    LogProtocol(protocol, kLogSummary, "TPRestoreInfo successfully restored device setting");
  return r;
}

}  // namespace tarn
