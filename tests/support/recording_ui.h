// An UpdateUi that records what the user would have seen and answers questions as told.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/update_ui.h"

namespace tarn::test {

// Each UpdateUi call is stored in public members that a test reads afterwards. Questions are
// answered from answerOk and from chooser, so a test scripts the user before the run.
class RecordingUi : public UpdateUi {
 public:
  struct Box {
    std::string title;
    std::string text;
  };

  explicit RecordingUi(ErrorLog* log = nullptr) : log_(log) {}
  void SetLog(ErrorLog* log) { log_ = log; }

  void SetStatus(const std::string& text) override {
    statuses.push_back(text);
    if (onStatus) onStatus(text);
  }
  void HideStatus() override { statusHidden = true; }
  // A value equal to the last recorded one is dropped, so calls of 0, 0, 50, 50, 100 record 0, 50,
  // 100.
  void SetProgress(int value) override {
    if (progress.empty() || progress.back() != value) progress.push_back(value);
  }
  void SetConnectLabel(const std::string& text) override { connectLabel = text; }
  bool AskOkCancel(const std::string& title, const std::string& text) override {
    questions.push_back({title, text});
    return answerOk;
  }
  // The title and text are recorded before chooser is asked. The items themselves are only handed
  // to chooser, not stored.
  int AskChoice(const std::string& title, const std::string& text,
                const std::vector<std::string>& items) override {
    choices.push_back({title, text});
    return chooser ? chooser(items) : -1;
  }
  // The error is also passed to LogToldUser with log_, which is null unless the constructor or
  // SetLog supplied a log.
  void ShowError(const std::string& title, const std::string& text) override {
    errors.push_back({title, text});
    LogToldUser(log_, text);
  }
  void ShowCalibrationNotice(int type) override { notices.push_back(type); }
  void Beep() override { ++beeps; }
  void Pump() override { ++pumps; }

  bool SawStatus(const std::string& text) const {
    for (const auto& s : statuses)
      if (s == text) return true;
    return false;
  }
  // The titles are joined with ", ". The result is empty when no error was shown.
  std::string ErrorTitles() const {
    std::string titles;
    for (const auto& e : errors) titles += (titles.empty() ? "" : ", ") + e.title;
    return titles;
  }

  bool answerOk = false;
  std::vector<std::string> statuses;
  std::vector<int> progress;
  std::vector<Box> errors;
  std::vector<Box> questions;
  std::vector<int> notices;
  std::string connectLabel;
  bool statusHidden = false;
  int beeps = 0;
  int pumps = 0;
  // This is called after the status is recorded, so a test can act in the middle of an operation,
  // for example by changing answers when a given status appears.
  std::function<void(const std::string&)> onStatus;
  std::vector<Box> choices;
  std::function<int(const std::vector<std::string>&)> chooser;  // no chooser: Cancel

 private:
  ErrorLog* log_;
};

}  // namespace tarn::test
