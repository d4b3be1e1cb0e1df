// The settings an instrument keeps across a firmware load: the settings block with one field per
// setting, the 32-bit selector that names them, the named record sets ("eqn" equations and "user"
// records), and the collector and restorer that read them from and write them to the instrument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarn {

struct TarnProtocol;

using InstrumentSelector = uint32_t;

// Selector bits (InstrumentSettings::collectedMask).
constexpr InstrumentSelector kInstSelName = 0x00000001;
constexpr InstrumentSelector kInstSelSerialNumber = 0x00000002;
constexpr InstrumentSelector kInstSelPValues = 0x00000004;  // p0, p3, p5, lwidth, ltemp, current
constexpr InstrumentSelector kInstSelLanguage = 0x00000008;
constexpr InstrumentSelector kInstSelContrast = 0x00000010;
constexpr InstrumentSelector kInstSelFvals = 0x00000020;
constexpr InstrumentSelector kInstSelUvals = 0x00000040;
constexpr InstrumentSelector kInstSelUnits = 0x00000080;
constexpr InstrumentSelector kInstSelAdc = 0x00000100;
constexpr InstrumentSelector kInstSelAdcCal = 0x00000400;
constexpr InstrumentSelector kInstSelConfig = 0x00000800;
constexpr InstrumentSelector kInstSelP1Offset = 0x00002000;
constexpr InstrumentSelector kInstSelAuto = 0x00004000;
constexpr InstrumentSelector kInstSelUsage = 0x00008000;
constexpr InstrumentSelector kInstSelWtFactory = 0x00020000;
constexpr InstrumentSelector kInstSelAdc15 = 0x00040000;
constexpr InstrumentSelector kInstSelAdc30 = 0x00080000;
constexpr InstrumentSelector kInstSelSample = 0x00100000;
constexpr InstrumentSelector kInstSelCalList = 0x00200000;
constexpr InstrumentSelector kInstSelPList = 0x00400000;  // "p"; Hydrel QSA also "pv" and "c76"
constexpr InstrumentSelector kInstSelUnitsText = 0x00800000;
constexpr InstrumentSelector kInstSelLocation = 0x01000000;
constexpr InstrumentSelector kInstSelChai = 0x02000000;
constexpr InstrumentSelector kInstSelExt = 0x04000000;
constexpr InstrumentSelector kInstSelUserRecords = 0x08000000;
constexpr InstrumentSelector kInstSelEqnRecords = 0x10000000;
constexpr InstrumentSelector kInstSelTadj = 0x20000000;
constexpr InstrumentSelector kInstSelHadjTau = 0x40000000;
constexpr InstrumentSelector kInstSelSys = 0x80000000;

constexpr size_t kValueSlotCount = 20;
constexpr size_t kPValueCount = 6;

// Longest value kept per setting, in characters.
constexpr size_t kInstSerialMax = 15;
constexpr size_t kInstNameMax = 8;
constexpr size_t kConfigMax = 64;
constexpr size_t kShortTextMax = 16;  // adc, chai, ext
constexpr size_t kMidTextMax = 63;    // auto, adccal, wtfactory, p1offset
constexpr size_t kLongTextMax = 128;

struct InstrumentSettings {
  InstrumentSelector collectedMask;
  char serialNumber[kInstSerialMax + 1];
  char name[15];
  char location[kLongTextMax + 1];
  char buildText[19];
  int32_t language;
  int32_t contrast;
  int32_t units;
  char config[kConfigMax + 1];
  char autoText[kMidTextMax + 1];
  char calPrefs[kLongTextMax + 1];
  char unitsText[kLongTextMax + 1];
  char sample[kLongTextMax + 1];
  char chai[kShortTextMax + 1];
  char fvals[kLongTextMax + 1];
  char uvals[kLongTextMax + 1];
  char adc[kShortTextMax + 1];
  char adcCal[kMidTextMax + 1];
  char wtFactory[kMidTextMax + 1];
  char p1Offset[kMidTextMax + 1];
  char sys[kLongTextMax + 1];
  char adc15[kLongTextMax + 1];
  char adc30[kLongTextMax + 1];
  char ext[kShortTextMax + 1];
  char tadj[kLongTextMax + 1];
  char hadj[kLongTextMax + 1];
  int32_t tau;
  char usage[kLongTextMax + 1];
  char valueSlots[kValueSlotCount][kLongTextMax + 1];
};

// Record kinds; the kind's word names the commands and the settings-file keys.
constexpr int kRecordEqn = 1;
constexpr int kRecordUser = 2;
constexpr size_t kRecordNameSize = 33;
constexpr size_t kRecordTextMax = 100;
constexpr size_t kRecordNameMaxEqn = 20;
constexpr size_t kRecordNameMaxUser = 9;
constexpr int kMaxFileRecords = 100;

struct SettingsRecord {
  char name[kRecordNameSize];     // derived from the text, used only for sorting
  char text[kRecordTextMax + 1];  // the record as the instrument gives it
};
static_assert(sizeof(SettingsRecord) == 134, "a record is 134 bytes");

struct RecordSet {
  int32_t count = 0;
  std::unique_ptr<SettingsRecord[]> records;

  void Clear() {
    count = 0;
    records.reset();
  }
};

// "eqn", "user", or null for any other kind.
const char* RecordWord(int kind);

int GetInstInfo(TarnProtocol& protocol, InstrumentSelector selector);
int SetInstInfo(TarnProtocol& protocol, InstrumentSelector selector);
int GetRecords_Serial(TarnProtocol& protocol, RecordSet& set, int kind);
int SetRecords_Serial(TarnProtocol& protocol, RecordSet& set, int kind);
int GetRecords_File(TarnProtocol& protocol, RecordSet& set, int kind, const char* fileText);
int AlphabetizeRecords(TarnProtocol& protocol, RecordSet& set, int kind);
int ExtractNames(TarnProtocol& protocol, RecordSet& set, int kind);
bool NameBefore(const SettingsRecord& a, const SettingsRecord& b);

// The name a record of the kind gets from its text (the sorting key); empty for a bad kind.
void RecordName(int kind, const char* text, char* name, size_t nameSize);

}  // namespace tarn
