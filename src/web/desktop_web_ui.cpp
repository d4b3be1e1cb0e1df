// The desktop side of WebUi, in the Qt Widgets library: the command line links none of it.
#include "web/web_ui.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace tarn {

bool DesktopWebUi::WebMessage(const QString& text, const QString& caption, bool askYesNo,
                              int kind) {
  QMessageBox::Icon icon = QMessageBox::Warning;
  switch (kind) {
    case kWebError:
      icon = QMessageBox::Critical;
      break;
    case kWebInformation:
      icon = QMessageBox::Information;
      break;
    case kWebQuestion:
      icon = QMessageBox::Question;
      break;
    default:
      break;
  }
  QMessageBox box(icon, caption, text, QMessageBox::NoButton, parent_);
  if (askYesNo) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
  }
  // The desktop offers one alert sound, whatever the kind.
  QApplication::beep();
  return box.exec() == QMessageBox::Yes;
}

bool DesktopWebUi::OpenInBrowser(const QUrl& address) {
  return QDesktopServices::openUrl(address);
}

QString DesktopWebUi::ChooseFile(const QString& title, const QString& folder,
                                 const QString& filter) {
  return QFileDialog::getOpenFileName(parent_, title, folder, filter);
}

}  // namespace tarn
