// The command-line side that every simulated device of the line protocol shares: bytes are cut
// into CR-ended lines, "get -key" and "set -key value" are dispatched to the device's settings,
// "login"/"logout" change the session, and every answer ends with the prompt. Loggers build on
// it here; the instrument simulator can reuse it the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/core/device.h"

namespace tarn::sim {

class CommandLineDevice : public Device {
 public:
  void OnReceive(std::string_view bytes, Line& line) override;

  // Fault switches.
  void SetEcho(bool on) { echo_ = on; }                  // a relay reflects every byte
  void DropAnswers(int count) { dropAnswers_ = count; }  // the next count lines go unanswered
  void SetSilent(bool on) { silent_ = on; }              // nothing is answered at all
  void SetAnswerDelay(uint32_t ms) { answerDelayMs_ = ms; }
  // Replaces the answer to the next line with these exact bytes (noise, NULs, long answers).
  void InjectAnswer(std::string bytes) { injected_.push_back(std::move(bytes)); }

  // Every line received, without its CR, in order.
  const std::vector<std::string>& Lines() const { return lines_; }
  bool LoggedIn() const { return loggedIn_; }

 protected:
  // Bytes after the echo and before line splitting; a device that owns a pass-through mode
  // takes them here and returns true.
  virtual bool OnRawBytes(std::string_view bytes, Line& line) {
    (void)bytes;
    (void)line;
    return false;
  }
  // One whole line without its CR. The default dispatches get, set, login and logout.
  virtual void OnLine(const std::string& text, Line& line);
  // The value text of a key ("ver", "site", ...) or false when the device has no such key.
  virtual bool OnGet(const std::string& key, std::string* value) = 0;
  // Stores a value; false when the key is unknown or the value is refused.
  virtual bool OnSet(const std::string& key, const std::string& value) = 0;
  virtual bool OnLogin(const std::string& argument) {
    (void)argument;
    return true;
  }
  virtual void OnLogout() {}
  // Any other command line; the default answers "Unsupported".
  virtual void OnOtherCommand(const std::string& text, Line& line);

  // "\r" + text + "\r" + prompt, subject to the fault switches.
  void Answer(Line& line, std::string_view text);
  // The acknowledgement of a setting.
  virtual void Acknowledge(Line& line) { Answer(line, "OK"); }
  void Refuse(Line& line) { Answer(line, "Unsupported"); }
  // Raw bytes to the host, subject to the fault switches.
  void Reply(Line& line, std::string_view bytes);

  char prompt_ = '>';

 private:
  std::string pending_;
  std::vector<std::string> lines_;
  std::vector<std::string> injected_;
  bool echo_ = false;
  bool silent_ = false;
  int dropAnswers_ = 0;
  uint32_t answerDelayMs_ = 0;
  bool loggedIn_ = false;
};

}  // namespace tarn::sim
