/*
 * Simulates an instrument's application firmware on the line. Bytes collect into commands ended by
 * a carriage return, OnLine answers each as "\r<text>\r>", and settings live in the values map.
 * Defaults derives the factory settings from the type's save selector, and the constructor fills
 * them with customer values. While an attached ResidentLoader is active, every byte goes to it and
 * its rate becomes the device's. When the loader restarts, Reboot restores the factory settings
 * and reads the new version from loader memory.
 */
#include "sim/instrument/sim_instrument.h"

#include <cstdio>
#include <cstdlib>

#include "instrument_protocol/instrument_types.h"
#include "instrument_protocol/settings_file.h"
#include "instrument_protocol/tarn_protocol.h"
#include "sim/loader/resident_loader.h"

namespace tarn::sim {

namespace {

// The keys behind the selector bits an instrument saves.
struct BitKeys {
  uint32_t bit;
  std::vector<std::string> keys;
};

// Each selector bit names the keys it saves; Defaults creates a key for every bit set in the
// type's selector. Two bits both add units.
const std::vector<BitKeys>& SelectorKeys() {
  static const std::vector<BitKeys> table = {
      {0x1, {"i"}},
      {0x2, {"sn"}},
      {0x4, {"p0", "p3", "p5", "lwidth", "ltemp", "current"}},
      {0x8, {"lang"}},
      {0x10, {"contr"}},
      {0x20, {"fvals"}},
      {0x80, {"units"}},
      {0x100, {"adc"}},
      {0x400, {"adccal"}},
      {0x800, {"config"}},
      {0x2000, {"p1offset"}},
      {0x4000, {"auto"}},
      {0x8000, {"usage"}},
      {0x20000, {"wtfactory"}},
      {0x40000, {"adc15"}},
      {0x80000, {"adc30"}},
      {0x100000, {"sample"}},
      {0x200000, {"cal 0", "cal 1", "cal 2"}},
      {0x400000, {"p"}},
      {0x800000, {"units"}},
      {0x1000000, {"loc"}},
      {0x2000000, {"x"}},
      {0x4000000, {"ext"}},
      {0x20000000, {"tadj"}},
      {0x40000000, {"hadj", "tau"}},
      {0x80000000, {"sys"}},
  };
  return table;
}

// These keys default to "0"; the constructor gives them 3 plus the key's length, so lang becomes
// "7".
bool NumericKey(const std::string& key) {
  return key == "lang" || key == "contr" || key == "tau" ||
         key == "units";  // IMBRIX units are text, but digits serve both
}

// The version is in hundredths and follows the type's name: 214 reads as 2.14.
std::string VersionText(int type, int version) {
  char text[48];
  std::snprintf(text, sizeof text, "%s %d.%02d", MatchName(type), version / 100, version % 100);
  return text;
}

}  // namespace

// The erase loop at the end matches "cal " with a space, so the Pletnode's cal1 to cal7 stay while
// any "cal N" keys from the table go.
std::map<std::string, std::string> SimInstrument::Defaults(int type) {
  std::map<std::string, std::string> values;
  uint32_t selector = SaveSelector(type, 999);
  if (type == kInstrumentPletnode) {
    for (int i = 1; i <= 7; ++i) values["cal" + std::to_string(i)] = "1.0";
  }
  for (const BitKeys& entry : SelectorKeys()) {
    if (!(selector & entry.bit)) continue;
    for (const std::string& key : entry.keys) values[key] = NumericKey(key) ? "0" : "";
  }
  if (selector & 0x40)
    values[type == kInstrumentHydrel4 || type == kInstrumentHydrel4Tdl ? "pvuser" : "uvals"] = "";
  if (type == kInstrumentHydrel4) {
    values["pvuser"] = "";  // every Hydrel 4 firmware has it; only newer ones save it
    values["sensor"] = "1";
    values["sn"] = "";
    values["config"] = "0";
  }
  if (type == kInstrumentQsa) {
    values["pv"] = "";
    values["c76"] = "";
  }
  // An erased calibration list holds no values.
  for (int i = 0; i < 20; ++i) values.erase("cal " + std::to_string(i));
  return values;
}

SimInstrument::SimInstrument(int type, int version)
    : type_(type), version_(version), versionAfterUpdate_(version) {
  // Values come from the key so each one differs from its default: type 5 gets sn "5042" and i
  // "INST5", and sensor keeps its default.
  values = Defaults(type);
  // A customer's instrument: every setting it keeps holds a value of its own.
  for (auto& [key, value] : values) {
    if (NumericKey(key)) {
      value = std::to_string(3 + key.size());
    } else if (key == "sn") {
      value = std::to_string(type) + "042";
    } else if (key == "i") {
      value = "INST" + std::to_string(type);
    } else if (key == "config") {
      value = "1000";
    } else if (key != "sensor") {
      value = key + "-val";
    }
  }
  // Refills the "cal N" slots that Defaults removed.
  uint32_t selector = SaveSelector(type, 999);
  if (selector & 0x200000) {
    values["cal 0"] = "1.25";
    values["cal 1"] = "2.5";
    values["cal 2"] = "3.75";
  }
  if (selector & 0x10000000) {
    equations = {"beta_1 x*2", "Alpha`2 x+1"};
  }
  if (selector & 0x8000000) {
    users = {"MQkyCTMJU2l0ZSBBCQ==",
             "MQkyCTMJRmllbGQJ"};  // "1\t2\t3\tSite A\t", "1\t2\t3\tField\t"
  }
}

void SimInstrument::AttachLoader(ResidentLoader* loader) {
  loader_ = loader;
  // The restart hook is how a firmware load reaches Reboot.
  if (loader_ != nullptr) loader_->SetRestartHook([this] { Reboot(); });
}

// Follows the loader's rate while it is active; when that differs from the host's rate, bytes in
// both directions arrive garbled.
int32_t SimInstrument::DeviceBaud() const {
  if (loader_ != nullptr && loader_->Active()) return loader_->DeviceBaud();
  return 9600;
}

// Drops any partial command so the next session starts on a fresh line.
void SimInstrument::OnClose(Line& line) {
  if (loader_ != nullptr && loader_->Active()) loader_->OnClose(line);
  pending_.clear();
}

// Type 0 and types outside the table never need a login.
bool SimInstrument::Locked() const {
  return type_ > 0 && type_ < kInstrumentTypeCount && InstrumentTypeTable[type_].needsLogin &&
         !loggedIn_;
}

// The value of the last set -sec plus whole seconds since: set to 1000 at 5000 ms and read at 7500
// ms, it gives 1002.
long SimInstrument::ClockSeconds(Line& line) const {
  return clockBase_ + static_cast<long>((line.NowMs() - clockSetMs_) / 1000);
}

// True only if every key and value matches the factory map, so one leftover customer value or
// extra key makes it false.
bool SimInstrument::DefaultsAfterUpdate() const {
  return values == Defaults(type_);
}

void SimInstrument::Reboot() {
  // The loader erased information memory: the settings are the factory's again. Stored data
  // lives in its own chip and survives.
  version_ = versionAfterUpdate_;
  if (loader_ != nullptr) {
    // The firmware keeps its version as four decimal digits in one word: 0x0214 is 2.14.
    uint16_t word = loader_->Word(kVersionWordAddress);
    int version = 0;
    // 0xFFFF or any nibble above 9 keeps versionAfterUpdate_; 0x0214 gives the digits 0, 2, 1, 4
    // and version 214.
    bool decimal = word != 0xFFFF;
    for (int shift = 12; shift >= 0 && decimal; shift -= 4) {
      int digit = (word >> shift) & 0xF;
      decimal = digit <= 9;
      version = version * 10 + digit;
    }
    if (decimal) version_ = version;
  }
  // Equations, users and the login go with the settings; dataRecords is left as it is.
  values = Defaults(type_);
  equations.clear();
  users.clear();
  loggedIn_ = false;
  pending_.clear();
  ++reboots_;
}

// Injected replies replace the next answers one by one and go out as they are, without framing.
// While silent_ is set, no answer is sent.
void SimInstrument::Answer(Line& line, std::string_view text) {
  if (silent_) return;
  if (!injected_.empty()) {
    line.Send(injected_.front());
    injected_.erase(injected_.begin());
    return;
  }
  std::string bytes = "\r";
  bytes += text;
  bytes += "\r>";
  line.Send(bytes);
}

void SimInstrument::OnReceive(std::string_view bytes, Line& line) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Checked for each byte: once a boot command activates the loader, the rest of the same chunk
    // goes to it.
    if (loader_ != nullptr && loader_->Active()) {
      loader_->OnReceive(bytes.substr(i), line);
      return;
    }
    char c = bytes[i];
    // Line feeds are ignored; only a carriage return ends a command.
    if (c == '\n') continue;
    if (c != '\r') {
      pending_ += c;
      continue;
    }
    std::string text;
    text.swap(pending_);
    lines_.push_back(text);
    OnLine(text, line);
  }
}

void SimInstrument::OnLine(const std::string& text, Line& line) {
  // An empty line gets just the framing and the prompt.
  if (text.empty()) {
    Answer(line, "");
    return;
  }
  auto starts = [&](const char* prefix) { return text.rfind(prefix, 0) == 0; };
  if (text == "get -ver") return Answer(line, VersionText(type_, version_));
  if (starts("login ")) {
    // A failed login also ends an earlier session.
    loggedIn_ = text.substr(6) == std::string("*") + kAccessCode;
    return Answer(line, loggedIn_ ? "OK" : "ERROR");
  }
  if (text == "logout") {
    loggedIn_ = false;
    return Answer(line, "OK");
  }
  if (text == "post" || text == "post -init") {
    return Answer(line, corruptFirmware_ ? "Code Corrupt!" : "Code Good!");
  }
  if (text == "yes") {
    if (brokenDataFlash_) return Answer(line, "DataFlash FAIL");
    dataRecords = 0;
    return Answer(line, "Erasing... OK");
  }
  if (text == "get -batt") return Answer(line, std::to_string(batteryPercent));
  if (text == "get -sec") return Answer(line, std::to_string(ClockSeconds(line)));
  if (starts("set -sec ")) {
    // A value without digits sets the clock to 0.
    clockBase_ = std::strtol(text.c_str() + 9, nullptr, 10);
    clockSetMs_ = line.NowMs();
    return Answer(line, "OK");
  }
  // Instruments without a seconds clock take time and date apart.
  if (starts("set -t ") || starts("set -d ")) {
    // Character 5 is t or d, and the value starts right after "set -t ".
    values[text.substr(5, 1) == "t" ? "time" : "date"] = text.substr(7);
    return Answer(line, "OK");
  }
  if (starts("boot ")) {
    // Only the exact command hands over, and only with a loader; the loader then sends its own
    // answer.
    if (loader_ != nullptr && text == "boot RRMM") return loader_->BootRequest(line);
    return Answer(line, "ERROR");
  }
  // Record sets: "get -eqn", "get -eqn 3", "set -eqn 3 text", "reset -eqn" / "reset -users".
  for (const char* word : {"eqn", "user"}) {
    // A set the type's selector does not save is skipped, so its commands fall through to the
    // plain get and set handling below.
    std::vector<std::string>& set = std::string(word) == "eqn" ? equations : users;
    uint32_t bit = std::string(word) == "eqn" ? 0x10000000 : 0x8000000;
    if (!(SaveSelector(type_, 999) & bit)) continue;
    std::string get = std::string("get -") + word;
    std::string put = std::string("set -") + word + " ";
    std::string reset = std::string("reset -") + (bit == 0x8000000 ? "users" : "eqn");
    if (text == get) return Answer(line, std::to_string(set.size()));
    if (starts((get + " ").c_str())) {
      size_t index = std::strtoul(text.c_str() + get.size() + 1, nullptr, 10);
      if (index >= set.size()) return Answer(line, "ERROR");
      return Answer(line, set[index]);
    }
    if (text == reset) {
      if (Locked()) return Answer(line, "ERROR");
      set.clear();
      return Answer(line, "OK");
    }
    if (starts(put.c_str())) {
      if (Locked()) return Answer(line, "ERROR");
      char* end = nullptr;
      size_t index = std::strtoul(text.c_str() + put.size(), &end, 10);
      // Needs a space after an index of at most 99. Gaps fill with empty records, so set -eqn 5 on
      // two records leaves six.
      if (end == nullptr || *end != ' ' || index > 99) return Answer(line, "ERROR");
      if (set.size() <= index) set.resize(index + 1);
      set[index] = end + 1;
      return Answer(line, "OK");
    }
  }
  if (starts("get -")) {
    std::string key = text.substr(5);
    auto found = values.find(key);
    // Reads need no login; a key the map lacks answers Unsupported.
    if (found == values.end()) return Answer(line, "Unsupported");
    if (found->second.empty()) return Answer(line, "");
    return Answer(line, found->second);
  }
  if (starts("set -")) {
    std::string rest = text.substr(5);
    // "cal N value" keeps the slot number in its key.
    size_t split = rest.find(' ');
    // For "cal 2 1.5" the split skips the first space, giving the key "cal 2".
    if (rest.rfind("cal ", 0) == 0) split = rest.find(' ', 4);
    std::string key = rest.substr(0, split);
    std::string value = split == std::string::npos ? "" : rest.substr(split + 1);
    // Calibration slots also count as known for non-Pletnode types whose selector has bit
    // 0x200000.
    bool known = HasKey(key) || (key.rfind("cal ", 0) == 0 && type_ != kInstrumentPletnode &&
                                 (SaveSelector(type_, 999) & 0x200000));
    // Unknown or refused keys fail before the login is checked.
    if (!known || refusedSets_.count(key)) return Answer(line, "ERROR");
    if (Locked()) return Answer(line, "ERROR");
    values[key] = value;
    return Answer(line, "OK");
  }
  Answer(line, "Unsupported");
}

}  // namespace tarn::sim
