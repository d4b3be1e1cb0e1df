// The window's modal boxes go through this seam, so that tests can answer them instead of
// leaving a modal dialog open.
#pragma once

#include <QString>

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
};

// Real dialogs, centred on the parent and on top.
class QtMessageBoxes : public MessageBoxes {
 public:
  void Tell(QWidget* parent, const QString& title, const QString& text, TellKind kind) override;
  bool AskOkCancel(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace tarn
