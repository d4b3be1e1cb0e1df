// tarnbsl: the updater's window.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "host_link/error_log.h"
#include "loader/program_version.h"
#include "window/main_window.h"
#include "window/message_boxes.h"

int main(int argc, char** argv) {
  tarn::IgnoreFileSizeSignal();
  // Answered before the toolkit starts, so it works without a display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", tarn::ProgramVersion("tarnbsl").c_str());
    return 0;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("TarnBSL");
  QApplication::setOrganizationName("Halvern Devices, Inc");
  // Lets the desktop match the window to its installed entry and icon.
  QApplication::setDesktopFileName("com.halverndevices.TarnBSL");
  tarn::QtMessageBoxes boxes;
  tarn::TfrmMain frmMain(tarn::ParseCommandLine(QApplication::arguments()), &boxes);
  frmMain.show();
  return app.exec();
}
