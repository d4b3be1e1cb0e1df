/*
 * Carries the update thread's UpdateUi calls over to the window's thread. Start runs the job on a
 * QThread. Status, progress, the connect label and the beep are posted as queued calls and return
 * at once. Questions and message boxes go through Ask, which posts the call and blocks the update
 * thread on answered_ until the window answers or the destructor sets windowGone_. When the thread
 * ends, ThreadFinished joins it and emits finished with the job's result.
 */
#include "window/update_worker.h"

#include <QThread>

namespace tarn {

UpdateWorker::UpdateWorker(UpdateUi& window, QObject* parent) : QObject(parent), window_(window) {}

UpdateWorker::~UpdateWorker() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock before notifying, so a waiting Ask wakes and returns its cancelled value.
    windowGone_ = true;
  }
  answered_.notify_all();
  if (thread_) thread_->wait();
}

bool UpdateWorker::Start(std::function<int()> job) {
  // Only ThreadFinished clears thread_, so a second Start before then is refused.
  if (thread_) return false;
  // Reset per run, so a new run whose first value equals the last run's final value still reaches
  // the bar.
  lastProgress_ = -1;
  thread_.reset(QThread::create([this, job = std::move(job)] { result_ = job(); }));
  // Queued: the thread's end is posted after everything the update posted before it.
  connect(thread_.get(), &QThread::finished, this, &UpdateWorker::ThreadFinished,
          Qt::QueuedConnection);
  thread_->start();
  return true;
}

void UpdateWorker::ThreadFinished() {
  thread_->wait();
  thread_.reset();
  emit finished(result_);
}

bool UpdateWorker::OnWindowThread() const {
  // thread() is the thread this object lives on, the window's.
  return QThread::currentThread() == thread();
}

void UpdateWorker::Post(std::function<void()> show) {
  if (OnWindowThread()) {
    show();
    return;
  }
  // Events posted to this object are dropped with it, so nothing reaches a window that is gone.
  QMetaObject::invokeMethod(this, std::move(show), Qt::QueuedConnection);
}

template <typename T>
T UpdateWorker::Ask(T cancelled, std::function<T()> ask) {
  // Blocking here would stall the event loop that must run ask, so it is called directly.
  if (OnWindowThread()) return ask();
  struct Answer {
    bool given = false;
    T value{};
  };
  // Shared, so the posted call can still write its answer after Ask has returned cancelled.
  auto answer = std::make_shared<Answer>();
  {
    std::lock_guard lock(mutex_);
    if (windowGone_) return cancelled;
  }
  Post([this, answer, ask = std::move(ask)] {
    T value = ask();
    std::lock_guard lock(mutex_);
    answer->value = value;
    answer->given = true;
    answered_.notify_all();
  });
  std::unique_lock lock(mutex_);
  // The predicate is checked under the lock, so a spurious wake-up does not end the wait.
  answered_.wait(lock, [&] { return answer->given || windowGone_; });
  return answer->given ? answer->value : cancelled;
}

void UpdateWorker::SetStatus(const std::string& text) {
  Post([this, text] { window_.SetStatus(text); });
}

void UpdateWorker::HideStatus() {
  Post([this] { window_.HideStatus(); });
}

void UpdateWorker::SetProgress(int value) {
  // The loader reports every block; the bar only needs to hear of a new value.
  if (value == lastProgress_) return;
  lastProgress_ = value;
  Post([this, value] { window_.SetProgress(value); });
}

void UpdateWorker::SetConnectLabel(const std::string& text) {
  Post([this, text] { window_.SetConnectLabel(text); });
}

bool UpdateWorker::AskOkCancel(const std::string& title, const std::string& text) {
  return Ask<bool>(false, [this, title, text] { return window_.AskOkCancel(title, text); });
}

int UpdateWorker::AskChoice(const std::string& title, const std::string& text,
                            const std::vector<std::string>& items) {
  return Ask<int>(-1, [this, title, text, items] { return window_.AskChoice(title, text, items); });
}

void UpdateWorker::ShowError(const std::string& title, const std::string& text) {
  // Ask is used only to hold the update until the box is closed; the answer is discarded.
  Ask<bool>(false, [this, title, text] {
    window_.ShowError(title, text);
    return true;
  });
}

void UpdateWorker::ShowCalibrationNotice(int type) {
  Ask<bool>(false, [this, type] {
    window_.ShowCalibrationNotice(type);
    return true;
  });
}

void UpdateWorker::Beep() {
  Post([this] { window_.Beep(); });
}

}  // namespace tarn
