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

class JsonUi : public UpdateUi {
 public:
  JsonUi(ErrorLog* log, OutputLines& lines, std::string port, bool answerYes,
         std::string manualsAddress);

  // Writes one event: the object given, with "event" and "port" in front.
  void Emit(const std::string& event, nlohmann::ordered_json fields);

  void SetStatus(const std::string& text) override;
  void HideStatus() override {}
  void SetProgress(int value) override;
  void SetConnectLabel(const std::string&) override {}
  bool AskOkCancel(const std::string& title, const std::string& text) override;
  int AskChoice(const std::string& title, const std::string& text,
                const std::vector<std::string>& items) override;
  void ShowError(const std::string& title, const std::string& text) override;
  void ShowCalibrationNotice(int type) override;
  void Beep() override {}
  void Pump() override {}

 private:
  ErrorLog* log_;
  OutputLines& lines_;
  std::string port_;
  bool answerYes_;
  std::string manualsAddress_;
  int progress_ = -1;
  uint32_t startMs_;
};

}  // namespace tarn
