// What the update sequence needs from whoever shows it: the window, the CLI and the tests each
// implement this. Every call happens on the one thread that runs the sequence.
#pragma once

#include <string>
#include <vector>

namespace tarn {

class UpdateUi {
 public:
  virtual ~UpdateUi() = default;

  // Shows text in the status line.
  virtual void SetStatus(const std::string& text) = 0;
  virtual void HideStatus() = 0;
  virtual void SetProgress(int value) = 0;  // 0 to 100
  virtual void SetConnectLabel(const std::string& text) = 0;

  // A question with OK and Cancel (not logged). True for OK.
  virtual bool AskOkCancel(const std::string& title, const std::string& text) = 0;

  // Asks the user to pick one of several items (each one line of text). Returns the index of the
  // item chosen, or -1 when the user cancels. Without a way to ask, nothing is chosen.
  virtual int AskChoice(const std::string& title, const std::string& text,
                        const std::vector<std::string>& items) {
    (void)title;
    (void)text;
    (void)items;
    return -1;
  }

  // An error box; the implementation also writes the "ErrorOK Told User:" log entry.
  virtual void ShowError(const std::string& title, const std::string& text) = 0;

  // The recalibration notice after a successful update (types 7, 8 and 9 have one).
  virtual void ShowCalibrationNotice(int type) = 0;

  // The information sound at the end of a successful run.
  virtual void Beep() = 0;

  // A point between steps and at each of the loader's progress reports where a display that
  // shares the sequence's thread may bring itself up to date (the window runs the sequence on a
  // thread of its own and has nothing to do here).
  virtual void Pump() = 0;
};

}  // namespace tarn
