// Simulated data loggers of the device type table. Each keeps its own settings, answers
// "get -ver", get/set commands, the clock, erase and baud change with the prompt '>'. The old
// Vk2 firmware knows only "show", "time", "hertz", a few settings, "term" and "yes".
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/logger/command_line_device.h"
#include "sim/logger/radio_module.h"

namespace tarn::sim {

enum class LoggerModel { kVk20, kMq7, kZrl2, kVk2b, kFernpost, kOldVk2 };

class SimLogger : public CommandLineDevice {
 public:
  // version in hundredths: 123 answers "1.23".
  SimLogger(LoggerModel model, int32_t version, std::string name);

  int32_t DeviceBaud() const override { return baud_; }

  const std::string& Name() const { return values["i"]; }
  LoggerModel Model() const { return model_; }

  // Settings as the device prints them, by key ("site", "w", "trait", ...).
  mutable std::map<std::string, std::string> values;

  // The device answers "Unsupported" for this key.
  void Disable(const std::string& key) { disabled_.insert(key); }
  void SetRadioFitted(bool on) { radioFitted_ = on; }
  void SetDataFlashBroken(bool on) { dataFlashBroken_ = on; }
  // The first count "get -sn" answers hold no number yet.
  void SetSerialNumberLate(int count) { serialLate_ = count; }

  // The device clock in seconds since 2000-01-01 (the device's own local time).
  void SetClock(int64_t tarnSeconds) { clockBase_ = tarnSeconds, clockBaseMs_ = nowMs_; }
  int64_t Clock() const {
    return clockBase_ + static_cast<int64_t>((nowMs_ - clockBaseMs_) / 1000);
  }

  int Erasures() const { return erasures_; }
  RadioModule& Radio() { return radio_; }

 protected:
  bool OnRawBytes(std::string_view bytes, Line& line) override;
  void OnLine(const std::string& text, Line& line) override;
  bool OnGet(const std::string& key, std::string* value) override;
  bool OnSet(const std::string& key, const std::string& value) override;
  void OnOtherCommand(const std::string& text, Line& line) override;
  void Acknowledge(Line& line) override;

 private:
  bool Old() const { return model_ == LoggerModel::kOldVk2; }
  std::string DateTimeText() const;
  std::string ShowText() const;

  LoggerModel model_;
  int32_t version_;
  std::set<std::string> disabled_;
  bool radioFitted_ = true;
  bool dataFlashBroken_ = false;
  int serialLate_ = 0;
  int erasures_ = 0;
  int32_t baud_ = 9600;
  int32_t pendingBaud_ = 0;
  int64_t clockBase_ = 541919167;  // 2017-03-04 05:06:07
  uint64_t clockBaseMs_ = 0;
  uint64_t nowMs_ = 0;
  bool term_ = false;  // old firmware: the host talks to the radio module
  RadioModule radio_;
};

// The far side of a local radio module: loggers that sleep until a long train of carriage
// returns wakes them, answer "query" with their name, take "login <name>" and let go of the
// link at "logout".
class SimRadioLink : public Device {
 public:
  static constexpr int kWakeCarriageReturns = 100;
  static constexpr uint64_t kAwakeMs = 120000;

  void AddLogger(SimLogger* logger) { loggers_.push_back(logger); }
  void OnReceive(std::string_view bytes, Line& line) override;

  RadioModule& Module() { return module_; }
  void WakeAll(Line& line) { awakeUntil_ = line.NowMs() + kAwakeMs; }
  void SetAwakeFrom(uint64_t nowMs) { awakeUntil_ = nowMs + kAwakeMs; }
  void SetEcho(bool on) { echo_ = on; }
  void SetIgnoreLogout(bool on) { ignoreLogout_ = on; }
  SimLogger* Active() const { return active_; }
  int Wakes() const { return wakes_; }

 private:
  void Air(std::string_view bytes, Line& line);
  void AirLine(const std::string& text, Line& line);
  SimLogger* Find(const std::string& name) const;

  RadioModule module_;
  std::vector<SimLogger*> loggers_;
  SimLogger* active_ = nullptr;
  std::string pending_;
  uint64_t awakeUntil_ = 0;
  int crRun_ = 0;
  int wakes_ = 0;
  bool echo_ = false;
  bool ignoreLogout_ = false;
};

}  // namespace tarn::sim
