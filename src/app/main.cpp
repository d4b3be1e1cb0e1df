// tarnbsl: the updater's window.
#include <QApplication>

#include "app/main_window.h"
#include "app/message_boxes.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The names are set before the window is built because default QSettings objects take their
  // store location from them.
  QApplication::setApplicationName("TarnBSL");
  QApplication::setOrganizationName("Halvern Devices, Inc");
  tarn::QtMessageBoxes boxes;
  tarn::TfrmMain frmMain(tarn::ParseCommandLine(QApplication::arguments()), &boxes);
  frmMain.show();
  return app.exec();
}
