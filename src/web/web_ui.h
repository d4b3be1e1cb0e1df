// Everything the web services show to the user or hand to the desktop goes through WebUi, so the
// window can show real message boxes, the command line can print, and tests can answer.
#pragma once

#include <QString>
#include <QUrl>
#include <ostream>

class QWidget;

namespace tarn {

// The kinds of WebMessage: they choose the icon and the sound.
enum WebMessageKind : int {
  kWebWarning = 0,
  kWebError = 1,
  kWebInformation = 2,
  kWebQuestion = 3,
};

class WebUi {
 public:
  virtual ~WebUi() = default;

  // Shows text in a modal box titled caption; with askYesNo the buttons are Yes (the default)
  // and No, otherwise a single OK. Returns true when the answer was Yes.
  virtual bool WebMessage(const QString& text, const QString& caption, bool askYesNo, int kind) = 0;

  // Opens address in the desktop's web browser; false when the browser could not be started.
  virtual bool OpenInBrowser(const QUrl& address) = 0;

  // Lets the user choose one existing file; an empty string when nothing was chosen.
  virtual QString ChooseFile(const QString& title, const QString& folder,
                             const QString& filter) = 0;
};

// The desktop: message boxes centred on parent, the system beep, the default browser and the
// standard file dialog.
class DesktopWebUi : public WebUi {
 public:
  explicit DesktopWebUi(QWidget* parent = nullptr) : parent_(parent) {}
  void SetParent(QWidget* parent) { parent_ = parent; }

  bool WebMessage(const QString& text, const QString& caption, bool askYesNo, int kind) override;
  bool OpenInBrowser(const QUrl& address) override;
  QString ChooseFile(const QString& title, const QString& folder, const QString& filter) override;

 private:
  QWidget* parent_;
};

// The command line: every message is printed as "<caption>: <text>", errors to err and the rest
// to out; questions get the fixed answer given at construction and the address that would be
// opened is printed instead.
class ConsoleWebUi : public WebUi {
 public:
  ConsoleWebUi(std::ostream& out, std::ostream& err, bool answerYes = false)
      : out_(out), err_(err), answerYes_(answerYes) {}

  bool WebMessage(const QString& text, const QString& caption, bool askYesNo, int kind) override;
  bool OpenInBrowser(const QUrl& address) override;
  QString ChooseFile(const QString& title, const QString& folder, const QString& filter) override;

 private:
  std::ostream& out_;
  std::ostream& err_;
  bool answerYes_;
};

}  // namespace tarn
