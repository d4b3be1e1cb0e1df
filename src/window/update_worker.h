// The update on a thread of its own. The sequence talks to an UpdateWorker as its UpdateUi from
// that thread; the worker carries every call over to the window's thread, so that the window
// never waits for the line and the line never waits for the window. Status, progress and the
// connect label are posted and the update goes straight on; a question or a message box holds the
// update, and only the update, until the user has answered it.
#pragma once

#include <QObject>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "app/update_ui.h"

class QThread;

namespace tarn {

class UpdateWorker : public QObject, public UpdateUi {
  Q_OBJECT
 public:
  // window shows everything; it is called only on the thread this object lives on.
  explicit UpdateWorker(UpdateUi& window, QObject* parent = nullptr);
  // Waits for a running update to end: an update is never cut short. Questions it asks
  // meanwhile are answered Cancel, and nothing more reaches the window.
  ~UpdateWorker() override;

  // Runs job on a new thread; false while an update is running. finished(result) follows on this
  // object's thread once job has returned and everything it showed has been shown.
  bool Start(std::function<int()> job);
  bool Running() const { return thread_ != nullptr; }

  // UpdateUi, called by the update on its thread (or directly on this object's thread).
  void SetStatus(const std::string& text) override;
  void HideStatus() override;
  void SetProgress(int value) override;
  void SetConnectLabel(const std::string& text) override;
  bool AskOkCancel(const std::string& title, const std::string& text) override;
  int AskChoice(const std::string& title, const std::string& text,
                const std::vector<std::string>& items) override;
  void ShowError(const std::string& title, const std::string& text) override;
  void ShowCalibrationNotice(int type) override;
  void Beep() override;
  // The window runs its own event loop; the update has nothing to hand it.
  void Pump() override {}

 signals:
  void finished(int result);

 private:
  bool OnWindowThread() const;
  // Shows something on the window's thread without waiting for it.
  void Post(std::function<void()> show);
  // Asks on the window's thread and waits for the answer; cancelled once the window is gone.
  template <typename T>
  T Ask(T cancelled, std::function<T()> ask);
  void ThreadFinished();

  UpdateUi& window_;
  std::unique_ptr<QThread> thread_;
  int result_ = 0;
  int lastProgress_ = -1;  // the update's thread only: a repeated value is not posted again

  std::mutex mutex_;
  std::condition_variable answered_;
  bool windowGone_ = false;
};

}  // namespace tarn
