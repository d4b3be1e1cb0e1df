#include "window/message_boxes.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <algorithm>

namespace tarn {
namespace {

QMessageBox::Icon IconOf(TellKind kind) {
  switch (kind) {
    case TellKind::kWarning:
      return QMessageBox::Warning;
    case TellKind::kError:
      return QMessageBox::Critical;
    case TellKind::kInformation:
      return QMessageBox::Information;
    case TellKind::kConfirmation:
      return QMessageBox::Question;
    case TellKind::kPlain:
      return QMessageBox::NoIcon;
  }
  return QMessageBox::NoIcon;
}

// A message box wraps any line wider than about half the screen, and may leave a single word on
// a line of its own. Its text is made at least as wide as the message's longest line instead, so
// that the lines stay as the message breaks them.
void KeepLineBreaks(QMessageBox& box) {
  box.ensurePolished();
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!label) return;
  const QFontMetrics metrics(label->font());
  int widest = 0;
  for (const QString& line : box.text().split(u'\n'))
    widest = std::max(widest, metrics.horizontalAdvance(line));
  // A pixel to spare for the rounding between the metrics and the label's own layout.
  label->setMinimumWidth(widest + 1);
}

// Every box stays above the other windows, as a message about an instrument being flashed must.
int Run(QMessageBox& box) {
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  box.setTextFormat(Qt::PlainText);
  KeepLineBreaks(box);
  // The desktop offers one alert sound, whatever the kind.
  QApplication::beep();
  return box.exec();
}

}  // namespace

void QtMessageBoxes::Tell(QWidget* parent, const QString& title, const QString& text,
                          TellKind kind) {
  QMessageBox box(IconOf(kind), title, text, QMessageBox::Ok, parent);
  box.setDefaultButton(QMessageBox::Ok);
  Run(box);
}

bool QtMessageBoxes::AskOkCancel(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok | QMessageBox::Cancel, parent);
  return Run(box) == QMessageBox::Ok;
}

bool QtMessageBoxes::AskYesNo(QWidget* parent, const QString& title, const QString& text,
                              TellKind kind) {
  QMessageBox box(IconOf(kind), title, text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::Yes);
  return Run(box) == QMessageBox::Yes;
}

int QtMessageBoxes::AskChoice(QWidget* parent, const QString& title, const QString& label,
                              const QStringList& items) {
  QInputDialog dialog(parent);
  dialog.setWindowTitle(title);
  dialog.setLabelText(label);
  dialog.setComboBoxItems(items);
  dialog.setComboBoxEditable(false);
  dialog.setOption(QInputDialog::UseListViewForComboBoxItems);
  if (dialog.exec() != QDialog::Accepted) return -1;
  return static_cast<int>(items.indexOf(dialog.textValue()));
}

QString QtMessageBoxes::AskText(QWidget* parent, const QString& title, const QString& label,
                                const QString& initial) {
  bool ok = false;
  QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, initial, &ok);
  return ok ? text : QString();
}

QString QtMessageBoxes::ChooseOpenFile(QWidget* parent, const QString& title, const QString& folder,
                                       const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString QtMessageBoxes::ChooseSaveFile(QWidget* parent, const QString& title,
                                       const QString& filter) {
  QFileDialog dialog(parent, title, QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
             ? dialog.selectedFiles().front()
             : QString();
}

bool QtMessageBoxes::OpenInBrowser(const QUrl& address) {
  return QDesktopServices::openUrl(address);
}

}  // namespace tarn
