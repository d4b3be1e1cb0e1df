// tarnbsl: the updater's window.
#include <QApplication>

#include "host_link/error_log.h"
#include "window/main_window.h"
#include "window/message_boxes.h"

int main(int argc, char** argv) {
  tarn::IgnoreFileSizeSignal();
  QApplication app(argc, argv);
  QApplication::setApplicationName("TarnBSL");
  QApplication::setOrganizationName("Halvern Devices, Inc");
  tarn::QtMessageBoxes boxes;
  tarn::TfrmMain frmMain(tarn::ParseCommandLine(QApplication::arguments()), &boxes);
  frmMain.show();
  return app.exec();
}
