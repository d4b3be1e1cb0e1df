// Machine-readable progress for factory lines (tarnbsl-cli update --json): one JSON object per
// line on standard output for every event of an update, each naming its port. The README shows
// every kind of object with an example.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "app/update_ui.h"
#include "host_link/error_log.h"

namespace tarn {

// Whole lines to standard output and standard error, from any number of update threads: a line
// is written and flushed under one lock, so lines of two updates never mix.
class OutputLines {
 public:
  OutputLines(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  void Out(const std::string& line);
  void Err(const std::string& line);

 private:
  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
};

// "2.14" for 214; the firmware versions of the JSON objects and the summary table.
std::string VersionText(uint32_t hundredths);

// What the user interfaces of one update among several share: its port, where its lines go, how
// questions are answered (--yes), and nothing to do for the window's own parts.
class PortUi : public UpdateUi {
 public:
  PortUi(ErrorLog* log, OutputLines& lines, std::string port, bool answerYes,
         std::string manualsAddress)
      : log_(log),
        lines_(lines),
        port_(std::move(port)),
        answerYes_(answerYes),
        manualsAddress_(std::move(manualsAddress)) {}

  void HideStatus() override {}
  void SetConnectLabel(const std::string&) override {}
  void Beep() override {}
  void Pump() override {}

 protected:
  // The recalibration notice of the type, logged as shown; false for types without one.
  bool Notice(int type, std::string* title, std::string* text);

  ErrorLog* log_;
  OutputLines& lines_;
  std::string port_;
  bool answerYes_;
  std::string manualsAddress_;
};

class JsonUi : public PortUi {
 public:
  JsonUi(ErrorLog* log, OutputLines& lines, std::string port, bool answerYes,
         std::string manualsAddress);

  // Writes one event: the object given, with "event" and "port" in front.
  void Emit(const std::string& event, nlohmann::ordered_json fields);

  void SetStatus(const std::string& text) override;
  void SetProgress(int value) override;
  bool AskOkCancel(const std::string& title, const std::string& text) override;
  int AskChoice(const std::string& title, const std::string& text,
                const std::vector<std::string>& items) override;
  void ShowError(const std::string& title, const std::string& text) override;
  void ShowCalibrationNotice(int type) override;

 private:
  int progress_ = -1;
  uint32_t startMs_;
};

}  // namespace tarn
