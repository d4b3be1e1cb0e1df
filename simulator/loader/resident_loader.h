// The simulated resident loader "TarnBSL" with the device's flash behind it. Standalone it plays a
// device whose application firmware does nothing but hand over to the loader on "boot RRMM"; an
// instrument simulator embeds it and hands over itself (BootRequest, Active).
//
// States: the application runs -> "boot RRMM" -> the loader waits for a connection (CR is
// answered "$", "P" with "#") -> connected: framed commands "g", "@", "W", "X", "V"; after "V"
// the new firmware starts and the application runs again.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/device.h"

namespace tarn::sim {

class ResidentLoader : public Device {
 public:
  enum class State { kApplication, kWaiting, kConnected };
  // The application's answer to the boot request.
  enum class BootAnswer { kAccept, kError, kMissing, kQuestion };

  struct Command {
    char letter;
    std::string payload;
  };

  static constexpr uint32_t kFlashBytes = 1u << 20;
  static constexpr uint32_t kMainSegmentBytes = 512;
  static constexpr uint32_t kInfoEnd = 0x2000;  // information memory lies below
  static constexpr uint32_t kVectorTable = 0xFFE0;

  ResidentLoader();

  void OnReceive(std::string_view bytes, Line& line) override;
  void OnClose(Line& line) override;
  int32_t DeviceBaud() const override;

  // The application firmware was asked to start the loader: answers as set by SetBootAnswer and,
  // when it accepts, hands the line over to the loader.
  void BootRequest(Line& line);
  // The loader, not the application, has the line.
  bool Active() const { return state_ != State::kApplication || restartPending_; }
  State CurrentState() const { return state_; }
  // Called when the new firmware starts: after the answer to "V" has left at the loader's rate,
  // at the next byte from the host or when the host closes the port.
  void SetRestartHook(std::function<void()> hook) { restartHook_ = std::move(hook); }

  // Set-up.
  void SetState(State state) { state_ = state; }  // kConnected: a loader left running
  void SetLoaderBaud(int32_t baud) { loaderBaud_ = baud; }
  void SetVersion(int version) { version_ = version; }
  void SetInfoSegmentBytes(uint32_t bytes) { infoSegmentBytes_ = bytes; }
  // How long the device itself works before it answers: any command, erasing one flash segment
  // ("X"), programming one block ("W").
  struct DeviceTimes {
    uint32_t commandMs = 1;
    uint32_t eraseMs = 2;
    uint32_t writeMs = 1;
  };
  void SetDeviceTimes(const DeviceTimes& times) { times_ = times; }
  // A block is programmed as fast as any other command is answered.
  void SetReplyDelays(uint32_t commandMs, uint32_t eraseMs) {
    times_ = {.commandMs = commandMs, .eraseMs = eraseMs, .writeMs = commandMs};
  }
  void Fill(uint32_t from, uint32_t to, uint8_t value);  // e.g. an old firmware

  // Faults.
  void SetBootAnswer(BootAnswer answer) { bootAnswer_ = answer; }
  void SetSilent(bool silent) { silent_ = silent; }
  // The nth frame (counted from 1 since creation) with this letter is carried out, but its
  // reply is lost on the line.
  void DropReply(char letter, int nth) { drops_[letter] = nth; }
  // The nth frame with this letter is not carried out and answered with reply ("-" or "?").
  void RefuseFrame(char letter, int nth, std::string reply = "-") {
    refusals_[letter] = {nth, std::move(reply)};
  }

  // From the nth frame with this letter on, nothing is carried out or answered any more: the
  // device lost power or its cable mid-way.
  void GoSilentAt(char letter, int nth) { silentAt_ = {letter, nth}; }
  // Every fault above is gone: the cable is back in, the device well again.
  void Heal() {
    silent_ = false;
    silentAt_ = {0, 0};
    refusals_.clear();
    drops_.clear();
  }

  // Inspection.
  const std::vector<uint8_t>& Flash() const { return flash_; }
  uint16_t Word(uint32_t address) const;
  const std::vector<Command>& Commands() const { return commands_; }  // every good frame
  const std::vector<uint32_t>& Erased() const { return erased_; }     // every "X" address
  int BadFrames() const { return badFrames_; }
  int Restarts() const { return restarts_; }

 private:
  void Take(char c, Line& line);
  void OnApplicationLine(Line& line);
  void OnFrame(Line& line);
  void Execute(const Command& command, Line& line);
  void Reply(Line& line, const std::string& text, uint32_t delayMs);
  void FinishRestart();

  std::vector<uint8_t> flash_;
  State state_ = State::kApplication;
  BootAnswer bootAnswer_ = BootAnswer::kAccept;
  std::function<void()> restartHook_;
  std::string pending_;
  uint32_t address_ = 0;
  int32_t loaderBaud_ = 9600;
  int version_ = 21;
  uint32_t infoSegmentBytes_ = 64;
  DeviceTimes times_;
  bool silent_ = false;
  bool dropNext_ = false;
  bool restartPending_ = false;
  std::map<char, int> counts_;
  std::map<char, int> drops_;
  std::pair<char, int> silentAt_{0, 0};
  std::map<char, std::pair<int, std::string>> refusals_;
  std::vector<Command> commands_;
  std::vector<uint32_t> erased_;
  int badFrames_ = 0;
  int restarts_ = 0;
};

}  // namespace tarn::sim
