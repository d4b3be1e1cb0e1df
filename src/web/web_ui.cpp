/*
 * Prints web messages for the command line instead of showing boxes.
 */
#include "web/web_ui.h"

namespace tarn {

bool ConsoleWebUi::WebMessage(const QString& text, const QString& caption, bool askYesNo,
                              int kind) {
  std::ostream& to = kind == kWebError ? err_ : out_;
  to << caption.toStdString() << ": " << text.toStdString() << "\n";
  // The printed answer is the fixed one from construction. A plain message returns false even when
  // answerYes is set.
  if (askYesNo) to << "[Yes/No] " << (answerYes_ ? "Yes" : "No") << "\n";
  to.flush();
  return askYesNo && answerYes_;
}

bool ConsoleWebUi::OpenInBrowser(const QUrl& address) {
  out_ << "Open in a web browser: " << address.toString().toStdString() << "\n";
  out_.flush();
  // Nothing is launched and true is returned, so the caller never prints the browser-launch
  // warning.
  return true;
}

// No file can be chosen on the console.
QString ConsoleWebUi::ChooseFile(const QString&, const QString&, const QString&) {
  return {};
}

}  // namespace tarn
