/*
 * Plays one SDI-12 sensor on a simulated line. OnReceive gathers bytes into a command up to '!',
 * treating '|' as a wake that drops any partial input, records each command and passes it to
 * Answer. Answer applies the test hooks first (silent mode, one-shot misses, canned overrides),
 * then the address filter, then the standard address, identification and address-change commands,
 * and hands "X" commands to Extended. Model builds a starting state from the known-type table.
 * Each reply is sent in two pieces so the LF trails the CR by one character time.
 */
#include "sim/sdi12/sdi_sensor.h"

#include <algorithm>
#include <optional>

namespace tarn::sim {

namespace {

constexpr char kWake = '|';
constexpr char kCommandEnd = '!';
constexpr char kWildcard = '?';
constexpr char kReplyEnd[] = "\r\n";
// The LF follows the CR by one character at the sensor's 1200 baud.
constexpr uint32_t kCharacterMs = 9;
constexpr char kSdiVersion[] = "13";
constexpr size_t kVendorWidth = 8;
constexpr size_t kModelWidth = 6;

// Pads short text with spaces and cuts long text to exactly width, so the identification fields
// keep fixed columns; "Q4M" becomes "Q4M   ".
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// Only ASCII digits and letters are accepted as the new address in an "aAb!" change.
bool IsAddress(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct ModelRow {
  uint8_t type;
  const char* model;
  bool knowsType;
  bool hasCalibration;
  bool hasCalibration2;
  bool hasCalibration3;
};

// The sensors whose type changes what the host does. Q4E and the RV sensors do not answer "X8";
// the host learns their type from the model field.
constexpr ModelRow kModels[] = {
    {93, "SKY41", true, true, true, true},     {94, "PG-1", true, false, false, false},
    {103, "VANT12", true, true, true, false},  {104, "VANT11", true, true, true, false},
    {107, "VANT21", true, true, true, false},  {108, "WPT-6", true, true, true, false},
    {116, "CTD", true, true, false, false},    {117, "Z3", true, true, false, false},
    {119, "JN3", true, true, true, false},     {120, "Q4M", true, true, true, false},
    {121, "WPT-2", true, true, true, false},   {122, "Q4E", false, true, true, false},
    {125, "RV-TM", false, true, false, false}, {127, "RV-TE", false, true, false, false},
};

}  // namespace

// A type missing from kModels keeps the model "SENSOR" and the state's default flags, which
// include a first calibration slot. The serial number is "SN" plus 10000 + type, so type 122 gives
// "SN10122".
SdiSensorState SdiSensor::Model(uint8_t type, std::string version) {
  SdiSensorState state;
  state.type = type;
  state.version = std::move(version);
  state.model = "SENSOR";
  state.serialNumber = "SN" + std::to_string(10000 + type);
  for (const ModelRow& row : kModels) {
    if (row.type != type) continue;
    state.model = row.model;
    state.knowsType = row.knowsType;
    state.hasCalibration = row.hasCalibration;
    state.hasCalibration2 = row.hasCalibration2;
    state.hasCalibration3 = row.hasCalibration3;
  }
  if (state.hasCalibration) state.calibration = "0.000123 1.25 -0.5";
  if (state.hasCalibration2) state.calibration2 = "1 1.5 2.0 2.5 3.0";
  if (state.hasCalibration3) state.calibration3 = "7 8 9";
  return state;
}

// For address '0', vendor "HALVERN", model "Q4M" and version "356" this gives "013HALVERN Q4M
// 356".
std::string SdiSensor::Identification() const {
  return std::string(1, state_.address) + kSdiVersion + Padded(state_.vendor, kVendorWidth) +
         Padded(state_.model, kModelWidth) + state_.version + state_.extra;
}

// Each open drops a partial command and, when the sensor loses the first command after a wake,
// puts it back to sleep so every session needs a fresh wake.
void SdiSensor::OnOpen(Line& line) {
  (void)line;
  pending_.clear();
  if (ignoreFirstAfterWake_) asleep_ = true;
}

// A command may arrive split over several calls; pending_ carries the partial text between them.
void SdiSensor::OnReceive(std::string_view bytes, Line& line) {
  for (char c : bytes) {
    if (c == kWake) {
      // A break aborts whatever was half received.
      pending_.clear();
      if (asleep_) {
        asleep_ = false;
        // The lost-command flag is armed only when a sleeping sensor wakes; a wake while awake
        // just clears pending_.
        ignoreNext_ = ignoreFirstAfterWake_;
      }
      continue;
    }
    pending_ += c;
    if (c != kCommandEnd) continue;
    std::string command;
    command.swap(pending_);
    // The command that is ignored is still recorded in Commands().
    commands_.push_back(command);
    if (ignoreNext_) {
      ignoreNext_ = false;
      continue;
    }
    std::string reply = Answer(command);
    // A host that stops reading at the CR finds the LF on the line afterwards.
    size_t lineEnd = reply.rfind('\r');
    size_t cut = lineEnd == std::string::npos ? reply.size() : lineEnd + 1;
    line.Send(std::string_view(reply).substr(0, cut), replyDelayMs_);
    line.Send(std::string_view(reply).substr(cut), replyDelayMs_ + kCharacterMs);
  }
}

std::string SdiSensor::Answer(const std::string& command) {
  if (mode_ == Mode::kSilent) return {};
  // A pending miss is used up before the address check, so a command for another address also
  // consumes it, and overrides match the full text ahead of that check.
  if (Missing(std::string_view(command).substr(1))) return {};
  for (const Canned& canned : overrides_) {
    if (canned.command == command) return canned.reply;
  }
  char to = command.front();
  // The wildcard passes here, so "?I!" is answered, but an address change below needs the sensor's
  // own address.
  if (to != kWildcard && to != state_.address) return {};
  std::string_view body(command);
  // "0X4!" leaves the body "X4".
  body = body.substr(1, body.size() - 2);  // without address and '!'
  std::string me(1, state_.address);
  // In kAddressQueryOnly mode nothing past this line is answered.
  if (body.empty()) return me + kReplyEnd;  // address query / acknowledge
  if (mode_ == Mode::kAddressQueryOnly) return {};
  if (body == "I") return Identification() + kReplyEnd;
  // "0A3!" moves the sensor to '3' and answers "3\r\n"; "?A3!" falls through and gets no reply.
  if (body.size() == 2 && body[0] == 'A' && to == state_.address) {
    if (!IsAddress(body[1])) return {};
    state_.address = body[1];
    return std::string(1, state_.address) + kReplyEnd;
  }
  if (body.front() != 'X') return {};
  // In kError mode or on a failing prefix even an unknown "X" command answers ERROR, since this
  // comes before Extended.
  if (mode_ == Mode::kError || Failing(body)) return me + "ERROR" + kReplyEnd;
  std::optional<std::string> reply = Extended(body);
  return reply ? me + *reply + kReplyEnd : std::string();
}

bool SdiSensor::Failing(std::string_view body) const {
  return std::any_of(failing_.begin(), failing_.end(),
                     [&](const std::string& prefix) { return body.starts_with(prefix); });
}

// The first matching entry is erased, so each MissOnce swallows exactly one command and a repeated
// prefix queues that many misses. The body here still ends in '!'.
bool SdiSensor::Missing(std::string_view body) {
  auto it = std::find_if(missing_.begin(), missing_.end(),
                         [&](const std::string& prefix) { return body.starts_with(prefix); });
  if (it == missing_.end()) return false;
  missing_.erase(it);
  return true;
}

// The maker's extended commands; the reply without address and CR, nothing for silence.
std::optional<std::string> SdiSensor::Extended(std::string_view body) {
  // The name is the first two characters and the value everything after, so "X#SN9!" has the value
  // "SN9".
  std::string_view name = body.substr(0, 2);
  std::string value(body.substr(2));
  const std::string error = "ERROR";
  const std::string ok = "OK";
  // A non-empty reading gets a leading space, so a serial "SN10122" at address '0' answers "0
  // SN10122" and an empty one answers "0" alone.
  auto reading = [](const std::string& v) { return v.empty() ? v : " " + v; };

  if (name == "X8") {
    if (!state_.knowsType) return std::nullopt;
    // Type 122 answers " z", or " 122" when typeAsNumber is set.
    return " " + (state_.typeAsNumber ? std::to_string(state_.type)
                                      : std::string(1, static_cast<char>(state_.type)));
  }
  if (name == "X#") {
    if (value.empty()) return reading(state_.serialNumber);
    state_.serialNumber = value;
    return ok;
  }
  struct Slot {
    std::string_view read, write;
    bool has;
    std::string* text;
  };
  // "Xg" both reads and writes, told apart by whether a value follows; "X4" with a value or "X5"
  // without one matches no slot and goes unanswered.
  Slot slots[] = {{"X4", "X5", state_.hasCalibration, &state_.calibration},
                  {"Xa", "Xb", state_.hasCalibration2, &state_.calibration2},
                  {"Xg", "Xg", state_.hasCalibration3, &state_.calibration3}};
  for (Slot& slot : slots) {
    bool read = name == slot.read && value.empty();
    bool write = name == slot.write && !value.empty();
    if (!read && !write) continue;
    // A slot the model lacks answers ERROR to both reads and writes.
    if (!slot.has) return error;
    if (read) return reading(*slot.text);
    *slot.text = value;
    return ok;
  }
  return std::nullopt;
}

}  // namespace tarn::sim
