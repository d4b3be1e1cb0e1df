// Simulated instruments of the type table: each answers "get -ver" with its type word and
// version, the get/set commands of the settings its row saves, login with the access code,
// "get -batt", "post", the data erase "yes", and the seconds clock, every answer ended by the
// prompt '>'. The Hydrel 4 is modelled in full: its settings live in information memory, so a
// firmware load through the resident loader brings it back with factory defaults.
//
// Loader hand-over: give the instrument a ResidentLoader (AttachLoader). On "boot RRMM" the
// application hands the line to the loader and routes every byte to it while it is active; when
// the loader starts the new firmware the instrument reboots into it with its information memory
// erased (defaults) and its stored data kept.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/device.h"

namespace tarn::sim {

class ResidentLoader;

class SimInstrument : public Device {
 public:
  // type: a row of the instrument type table; version in hundredths (214 answers "2.14").
  SimInstrument(int type, int version);

  void OnReceive(std::string_view bytes, Line& line) override;
  void OnClose(Line& line) override;
  int32_t DeviceBaud() const override;

  // Not owned. While the loader is active every byte goes to it.
  void AttachLoader(ResidentLoader* loader);
  // The firmware version the instrument runs after the loader restarts it, unless the flash it
  // was given holds a version word of its own (at kVersionWordAddress, "0214" for 2.14).
  void SetVersionAfterUpdate(int version) { versionAfterUpdate_ = version; }
  static constexpr uint32_t kVersionWordAddress = 0xFE00;

  // Settings by the key of their command ("sn", "config", "pvuser", "cal 0", ...).
  std::map<std::string, std::string> values;
  std::vector<std::string> equations;
  std::vector<std::string> users;
  long batteryPercent = 87;
  long dataRecords = 120;  // stored measurements, cleared by "yes"

  // Faults and variants.
  void SetCorruptFirmware(bool on) { corruptFirmware_ = on; }
  void SetBrokenDataFlash(bool on) { brokenDataFlash_ = on; }
  void SetSilent(bool on) { silent_ = on; }
  // The next answers are these bytes, in order, instead of the device's own.
  void InjectAnswer(std::string bytes) { injected_.push_back(std::move(bytes)); }
  // The device refuses to store this key ("set" answers "ERROR").
  void RefuseSet(const std::string& key) { refusedSets_.insert(key); }
  void AcceptAllSets() { refusedSets_.clear(); }
  // Every fault above is gone.
  void Heal() {
    silent_ = corruptFirmware_ = brokenDataFlash_ = false;
    injected_.clear();
    refusedSets_.clear();
  }

  // Inspection.
  int Type() const { return type_; }
  int Version() const { return version_; }
  bool LoggedIn() const { return loggedIn_; }
  long ClockSeconds(Line& line) const;
  const std::vector<std::string>& Lines() const { return lines_; }
  int Reboots() const { return reboots_; }
  bool DefaultsAfterUpdate() const;

  // The factory settings of a type (what information memory holds after an erase).
  static std::map<std::string, std::string> Defaults(int type);

 private:
  void OnLine(const std::string& text, Line& line);
  void Answer(Line& line, std::string_view text);
  void Reboot();
  bool HasKey(const std::string& key) const { return values.count(key) != 0; }
  bool Locked() const;

  int type_;
  int version_;
  int versionAfterUpdate_;
  ResidentLoader* loader_ = nullptr;
  std::string pending_;
  std::vector<std::string> lines_;
  std::vector<std::string> injected_;
  std::set<std::string> refusedSets_;
  bool loggedIn_ = false;
  bool corruptFirmware_ = false;
  bool brokenDataFlash_ = false;
  bool silent_ = false;
  long clockBase_ = 0;  // seconds since 2000 at clockSetMs_
  uint64_t clockSetMs_ = 0;
  int reboots_ = 0;
};

}  // namespace tarn::sim
