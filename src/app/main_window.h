// The main window: the target's picture and firmware label, the comm-port choice, the status
// line with its progress bar, Start and Close, and the File, Settings and Help menus. The update
// itself is UpdateSequence; the window shows it through its UpdateUi.
#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/app_core.h"
#include "app/app_environment.h"
#include "app/message_boxes.h"
#include "app/update_sequence.h"
#include "host_link/comm_ports.h"
#include "web/web_config.h"

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tarn {

class TfrmWeb;
class WindowWebUi;

// A drop-down list that refreshes its items each time it is opened.
class PortComboBox : public QComboBox {
  Q_OBJECT
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
 signals:
  void aboutToDropDown();
};

struct StartOptions {
  bool rep = false;
  bool factory = false;
  std::string dataFolder;       // empty: the default data folder
  CommPortSources portSources;  // where the port box's list comes from
};

// "-rep" and "-factory" are compared exactly; anything else is ignored.
StartOptions ParseCommandLine(const QStringList& arguments);

class TfrmMain : public QMainWindow, private UpdateUi {
  Q_OBJECT
 public:
  TfrmMain(const StartOptions& options, MessageBoxes* boxes);
  ~TfrmMain() override;

  // What the user can see and use, for tests.
  QComboBox* commPortBox() const { return cbCommPort; }
  QPushButton* startButton() const { return btnStart; }
  QPushButton* closeButton() const { return btnClose; }
  QLabel* statusLabel() const { return statusText; }
  QProgressBar* progressBar() const { return statusBar; }
  QLineEdit* newSerialBox() const { return newSNstr; }
  QAction* action(const QString& objectName) const;
  TfrmWeb* feedbackWindow() const { return frmWeb; }
  UpdateSequence& sequence() { return *sequence_; }
  AppCore& core() { return *core_; }
  bool running() const { return sequence_->Running(); }
  const std::string& commPortName() const { return commPortName_; }
  int lastResult() const { return lastResult_; }

  // The common way to tell the user something; also logs the text.
  void TellUser(const QString& text, const QString& title, TellKind kind);
  // The guard of File > Exit and the window's close: refuses while an update runs.
  bool ConfirmQuit();
  void ShowHelp();
  void ShowAbout();
  QString HelpText() const;
  // Help > Check for Newer Firmware Version, and the quiet check after start-up.
  void CheckForNewerVersion(bool quiet);
  // Help > Send Feedback to KALDO...
  void SendFeedback();

  // Starts an update as the Start button does (through the 100 ms start timer).
  void btnStartClick();
  void UpdateFirmware1Click();
  void OpenFirmwareFile(const QString& path);
  void DumpFirmwareImage(const QString& path);

 signals:
  void updateFinished(int result);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // A port the box offers: its name (for connecting) and what the user sees.
  struct PortChoice {
    std::string name;
    std::string description;
  };

  // UpdateUi
  void SetStatus(const std::string& text) override;
  void HideStatus() override;
  void SetProgress(int value) override;
  void SetConnectLabel(const std::string& text) override;
  bool AskOkCancel(const std::string& title, const std::string& text) override;
  void ShowError(const std::string& title, const std::string& text) override;
  void ShowCalibrationNotice(int type) override;
  void Beep() override;
  void Pump() override;

  void BuildControls();
  void BuildMenus();
  void FormShow();
  std::vector<PortChoice> ListPorts();
  void FillCommPorts(bool atStart);
  void ChooseOtherPort();
  void cbCommPortChange(int index);
  void timerStartTimer();
  void timerEraseWarnTimer();
  void timerConstructorErrorsTimer();
  void tWebCheckTimer();
  void ToggleReplaceSerialNumber(bool on);
  void SetTargetLabels(const QString& name);
  void SaveSettings();
  void PressDefaultButton();

  StartOptions options_;
  MessageBoxes* boxes_;
  std::unique_ptr<AppCore> core_;
  std::unique_ptr<UpdateSequence> sequence_;
  RememberedSettings remembered_;
  WebConfig webConfig_;
  std::unique_ptr<WindowWebUi> webUi_;
  TfrmWeb* frmWeb = nullptr;
  std::string versionFinderPath_;
  std::vector<PortChoice> ports_;
  std::string typedPort_;  // a device path the user typed (the simulator's, say)
  std::string commPortName_;
  int selectedPortIndex_ = 0;
  bool shown_ = false;
  int lastResult_ = 0;

  QLabel* Image1 = nullptr;
  QLabel* userText1 = nullptr;
  QLabel* userText2 = nullptr;
  QLabel* lblConnect = nullptr;
  QLabel* commLabel = nullptr;
  PortComboBox* cbCommPort = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* statusText = nullptr;
  QProgressBar* statusBar = nullptr;
  QLabel* newSN = nullptr;
  QLineEdit* newSNstr = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnStart = nullptr;

  QAction* OpenFirmwareFile1 = nullptr;
  QAction* UpdateFirmware1 = nullptr;
  QAction* DumpFirmwareImage1 = nullptr;
  QAction* Exit1 = nullptr;
  QAction* VerboseErrorFile1 = nullptr;
  QAction* ForceFindAllCommPorts1 = nullptr;
  QAction* DontEraseData1 = nullptr;
  QAction* ReplaceSerialNumber1 = nullptr;
  QAction* Help2 = nullptr;
  QAction* SendFeedback1 = nullptr;
  QAction* CheckVersion1 = nullptr;
  QAction* About1 = nullptr;

  QTimer timerEraseWarn;
  QTimer timerStart;
  QTimer timerConstructorErrors;
  QTimer tWebCheck;
};

}  // namespace tarn
