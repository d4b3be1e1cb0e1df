// The main window: the target's picture and firmware label, the comm-port choice, the status
// line with its progress bar, Start and Close, and the File, Settings and Help menus. The update
// itself is UpdateSequence, run on a thread of its own by UpdateWorker; the window only shows it,
// through its UpdateUi, and answers its questions.
#pragma once

#include <QComboBox>
#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <vector>

#include "app/app_core.h"
#include "app/app_environment.h"
#include "app/update_sequence.h"
#include "host_link/comm_ports.h"
#include "web/web_config.h"
#include "window/message_boxes.h"
#include "window/update_worker.h"

class QAction;
class QLabel;
class QLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSessionManager;
class QVBoxLayout;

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
  // An update still running when the window goes is left to finish (see UpdateWorker).
  ~TfrmMain() override;

  // What the user can see and use, for tests.
  QComboBox* commPortBox() const { return cbCommPort; }
  QPushButton* startButton() const { return btnStart; }
  QPushButton* closeButton() const { return btnClose; }
  QLabel* statusLabel() const { return statusText; }
  QLineEdit* newSerialBox() const { return newSerialEdit; }
  QAction* action(const QString& objectName) const;
  TfrmWeb* feedbackWindow() const { return frmWeb; }
  UpdateSequence& sequence() { return *sequence_; }
  AppCore& core() { return *core_; }
  // From Start (or File > Update Firmware) until the update's end has been shown.
  bool updating() const { return updating_; }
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

  // Start and File > Update Firmware: the update runs after the 100 ms start timer; nothing
  // while an update runs.
  void StartUpdate();
  // File > Open Firmware File... once the file is chosen; refused while an update runs.
  bool OpenFirmwareFile(const QString& path);
  void DumpFirmwareImage(const QString& path);

 signals:
  void statusShown(const QString& text);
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

  // UpdateUi, on the window's thread: UpdateWorker brings the update's calls here.
  void SetStatus(const std::string& text) override;
  void HideStatus() override;
  void SetProgress(int value) override;
  void SetConnectLabel(const std::string& text) override;
  bool AskOkCancel(const std::string& title, const std::string& text) override;
  int AskChoice(const std::string& title, const std::string& text,
                const std::vector<std::string>& items) override;
  void ShowError(const std::string& title, const std::string& text) override;
  void ShowCalibrationNotice(int type) override;
  void Beep() override;
  void Pump() override {}

  void BuildControls();
  QLayout* BuildHeading(const QFont& bold);
  void BuildConnectLine(QVBoxLayout* layout, const QFont& bold);
  void BuildPanelControls(const QFont& bold);
  QWidget* LayOutPanel();
  void ConnectControls();
  void BuildMenus();
  void StartUp();
  std::vector<PortChoice> ListPorts();
  static bool Offers(const std::vector<PortChoice>& ports, const std::string& name);
  void FillCommPorts(bool atStart);
  void ChooseOtherPort();
  void PortChosen(int index);
  void RunUpdate();
  void UpdateEnded(int result);
  // Everything that could change a running update is disabled while it runs.
  void EnableChanges(bool enable);
  void ShowEraseWarning();
  void ShowConstructionError();
  void RunQuietVersionCheck();
  void ToggleReplaceSerialNumber(bool on);
  void SetTargetLabels(const QString& name);
  void TellDontQuit();
  void SessionEnding(QSessionManager& session);
  void SaveSettings();
  void PressDefaultButton();

  StartOptions options_;
  MessageBoxes* boxes_;
  std::unique_ptr<AppCore> core_;
  std::unique_ptr<UpdateWorker> worker_;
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
  bool updating_ = false;
  int lastResult_ = 0;

  QLabel* productPicture = nullptr;
  QLabel* introText = nullptr;
  QLabel* firmwareLabel = nullptr;
  QLabel* lblConnect = nullptr;
  QLabel* commLabel = nullptr;
  PortComboBox* cbCommPort = nullptr;
  QLabel* statusCaption = nullptr;
  QLabel* statusText = nullptr;
  QProgressBar* progressBar = nullptr;
  QLabel* newSerialLabel = nullptr;
  QLineEdit* newSerialEdit = nullptr;
  QPushButton* btnClose = nullptr;
  QPushButton* btnStart = nullptr;

  QAction* openFirmwareAction = nullptr;
  QAction* updateFirmwareAction = nullptr;
  QAction* dumpFirmwareAction = nullptr;
  QAction* openArchiveAction = nullptr;
  QAction* exitAction = nullptr;
  QAction* verboseLogAction = nullptr;
  QAction* findAllPortsAction = nullptr;
  QAction* dontEraseDataAction = nullptr;
  QAction* replaceSerialAction = nullptr;
  QAction* helpAction = nullptr;
  QAction* feedbackAction = nullptr;
  QAction* checkVersionAction = nullptr;
  QAction* aboutAction = nullptr;

  QTimer timerEraseWarn;
  QTimer timerStart;
  QTimer timerConstructorErrors;
  QTimer tWebCheck;
};

}  // namespace tarn
