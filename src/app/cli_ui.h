// The update sequence's user interface on a terminal: error boxes on stderr as "<title>: <text>",
// questions answered by --yes, and a progress bar with the time left (plain status lines when the
// output is not a terminal).
#pragma once

#include <cstdint>
#include <string>

#include "app/update_ui.h"
#include "host_link/error_log.h"

namespace tarn {

class CliUi : public UpdateUi {
 public:
  // manualsAddress is named in the recalibration notices (WebServices::ManualsAddress).
  CliUi(ErrorLog* log, bool answerYes, bool terminal, std::string manualsAddress);

  void SetStatus(const std::string& text) override;
  void HideStatus() override;
  void SetProgress(int value) override;
  void SetConnectLabel(const std::string& text) override;
  bool AskOkCancel(const std::string& title, const std::string& text) override;
  int AskChoice(const std::string& title, const std::string& text,
                const std::vector<std::string>& items) override;
  void ShowError(const std::string& title, const std::string& text) override;
  void ShowCalibrationNotice(int type) override;
  void Beep() override {}
  void Pump() override {}

  // Ends the progress line.
  void Finish();

 private:
  void Draw();
  void EndLine();

  ErrorLog* log_;
  bool answerYes_;
  bool terminal_;
  std::string manualsAddress_;
  bool lineOpen_ = false;
  int progress_ = 0;
  std::string status_;
  uint32_t startMs_ = 0;
  uint32_t lastDrawMs_ = 0;
};

}  // namespace tarn
