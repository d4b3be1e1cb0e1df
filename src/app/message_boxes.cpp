/*
 * Shows the window's modal boxes with Qt. Tell turns a TellKind into a message box icon, beeps and
 * shows a single-OK box kept above other windows. AskOkCancel shows a warning box with OK and
 * Cancel and reports whether OK was pressed.
 */
#include "app/message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace tarn {

void QtMessageBoxes::Tell(QWidget* parent, const QString& title, const QString& text,
                          TellKind kind) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (kind) {
    case TellKind::kWarning: icon = QMessageBox::Warning; break;
    case TellKind::kError: icon = QMessageBox::Critical; break;
    case TellKind::kInformation: icon = QMessageBox::Information; break;
    case TellKind::kConfirmation: icon = QMessageBox::Question; break;
    case TellKind::kPlain: icon = QMessageBox::NoIcon; break;
  }
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.setDefaultButton(QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  QApplication::beep();
  box.exec();
}

bool QtMessageBoxes::AskOkCancel(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                  parent);
  // Any answer other than OK, Cancel included, gives false.
  return box.exec() == QMessageBox::Ok;
}

}  // namespace tarn
