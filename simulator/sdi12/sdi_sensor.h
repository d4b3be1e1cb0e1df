// A digital sensor behind the handheld reader. The reader passes the host's text through: an
// SDI-12 command arrives without CR and ends at '!', '|' is the wake (break) and drops any
// half-received command, and every reply goes back as one line ended by CR LF, the LF one
// character time after the CR as on a real line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/device.h"

namespace tarn::sim {

// What the sensor knows about itself. Everything is plain text as the sensor reports it.
struct SdiSensorState {
  char address = '0';
  std::string vendor = "HALVERN";  // padded to 8 in the identification
  std::string model;               // padded to 6
  std::string version = "356";     // three digits
  std::string extra;               // optional field of the identification
  uint8_t type = 0;
  bool typeAsNumber = false;     // "X8" answers "122" instead of 'z'
  bool knowsType = true;         // false: "X8" goes unanswered
  bool hasCalibration = true;    // false: "X4"/"X5" answer "ERROR"
  bool hasCalibration2 = false;  // "Xa"/"Xb"
  bool hasCalibration3 = false;  // "Xg"
  std::string calibration;
  std::string calibration2;
  std::string calibration3;
  std::string serialNumber;  // empty: "X#" answers the address alone
};

class SdiSensor : public Device {
 public:
  enum class Mode {
    kNormal,
    kSilent,            // answers nothing at all
    kAddressQueryOnly,  // answers "?!" and nothing else
    kError,             // answers every extended ("X") command with "ERROR"
  };

  // A sensor of one of the known types (the type table), at the given version.
  static SdiSensorState Model(uint8_t type, std::string version = "356");

  SdiSensor() = default;
  explicit SdiSensor(SdiSensorState state) : state_(std::move(state)) {}

  SdiSensorState& State() { return state_; }
  void SetMode(Mode mode) { mode_ = mode; }

  // The sensor sleeps until the first wake and loses the first command after it.
  void SetIgnoreFirstAfterWake(bool on) {
    ignoreFirstAfterWake_ = on;
    asleep_ = true;
  }
  // Commands that start with prefix (after the address) answer "ERROR".
  void FailWith(std::string prefix) { failing_.push_back(std::move(prefix)); }
  // The next command that starts with prefix (after the address) goes unanswered, once.
  void MissOnce(std::string prefix) { missing_.push_back(std::move(prefix)); }
  // The exact command answers this raw text instead (bad or odd replies).
  void Override(std::string command, std::string rawReply) {
    overrides_.push_back({std::move(command), std::move(rawReply)});
  }
  void SetReplyDelayMs(uint32_t ms) { replyDelayMs_ = ms; }

  // Every command the sensor heard, in order, without wakes.
  const std::vector<std::string>& Commands() const { return commands_; }

  void OnReceive(std::string_view bytes, Line& line) override;
  void OnOpen(Line& line) override;

  // The identification line as the sensor reports it (without CR).
  std::string Identification() const;

 private:
  std::string Answer(const std::string& command);
  std::optional<std::string> Extended(std::string_view body);
  bool Failing(std::string_view body) const;
  bool Missing(std::string_view body);

  struct Canned {
    std::string command;
    std::string reply;
  };

  SdiSensorState state_;
  Mode mode_ = Mode::kNormal;
  bool ignoreFirstAfterWake_ = false;
  bool asleep_ = false;
  bool ignoreNext_ = false;
  std::vector<std::string> failing_;
  std::vector<std::string> missing_;
  std::vector<Canned> overrides_;
  uint32_t replyDelayMs_ = 20;
  std::string pending_;
  std::vector<std::string> commands_;
};

}  // namespace tarn::sim
