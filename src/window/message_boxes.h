// Everything modal the window shows goes through this seam (message boxes, the questions, the
// port-path entry, the file dialogs) and so does the hand-over to the desktop's browser, so that
// tests can answer instead of leaving a modal dialog open.
#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace tarn {

// Kinds of TellUser: the icon and the system sound.
enum class TellKind { kWarning = 0, kError = 1, kInformation = 2, kConfirmation = 3, kPlain = 4 };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A box with a single OK button.
  virtual void Tell(QWidget* parent, const QString& title, const QString& text, TellKind kind) = 0;
  // A box with OK and Cancel and a warning icon. True for OK.
  virtual bool AskOkCancel(QWidget* parent, const QString& title, const QString& text) = 0;
  // A box with Yes (the default) and No. True for Yes.
  virtual bool AskYesNo(QWidget* parent, const QString& title, const QString& text,
                        TellKind kind) = 0;
  // One of several items, picked from a list: its index, or -1 when the user cancelled.
  virtual int AskChoice(QWidget* parent, const QString& title, const QString& label,
                        const QStringList& items) = 0;
  // One line of text; empty when the user cancelled.
  virtual QString AskText(QWidget* parent, const QString& title, const QString& label,
                          const QString& initial) = 0;
  // A file to open (existing) or to save; empty when the user cancelled.
  virtual QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& folder,
                                 const QString& filter) = 0;
  virtual QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& filter) = 0;
  // False when the browser could not be started.
  virtual bool OpenInBrowser(const QUrl& address) = 0;
};

// Real dialogs, centred on the parent and on top. A caption is exactly the title given, and a
// message keeps its own line breaks: the box is wide enough for the longest line.
class QtMessageBoxes : public MessageBoxes {
 public:
  void Tell(QWidget* parent, const QString& title, const QString& text, TellKind kind) override;
  bool AskOkCancel(QWidget* parent, const QString& title, const QString& text) override;
  bool AskYesNo(QWidget* parent, const QString& title, const QString& text, TellKind kind) override;
  int AskChoice(QWidget* parent, const QString& title, const QString& label,
                const QStringList& items) override;
  QString AskText(QWidget* parent, const QString& title, const QString& label,
                  const QString& initial) override;
  QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& folder,
                         const QString& filter) override;
  QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& filter) override;
  bool OpenInBrowser(const QUrl& address) override;
};

}  // namespace tarn
