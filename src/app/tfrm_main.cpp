/*
 * Runs the updater's main window on Qt: it builds its controls and menus, and on the first show it
 * creates the application core and the update sequence, fills the comm port list and starts the
 * start-up messages through single-shot timers. The Start button or the Update Firmware item arms
 * timerStart, whose handler copies the port, serial-number and erase choices into the sequence and
 * runs it to the end without returning to the main loop. During that run, the sequence's waits and
 * its UpdateUi callbacks (status, progress, questions, errors) pump events, so the window keeps
 * painting and answering. core_ and sequence_ exist only after FormShow. A close is refused while
 * a sequence runs; an accepted close writes the remembered settings.
 */
#include "app/tfrm_main.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "host_link/timing.h"

namespace tarn {
namespace {

constexpr const char* kHostTag = "TarnBSL Host";
// Delays of the four single-shot timers, in milliseconds. Each is started from FormShow or a
// button handler, so its work runs later from the event loop rather than inside the event that
// started it.
constexpr int kEraseWarnMs = 500;
constexpr int kStartMs = 100;
constexpr int kConstructorErrorsMs = 100;
constexpr int kWebCheckMs = 500;
// Pseudo-items added after the real ports. Neither has an entry in ports_, so their combo indexes
// fall outside ports_. cbCommPortChange recognises "Other port..." by its text, because its index
// moves with the number of ports.
const char kOtherPortItem[] = "Other port...";
const char kNoPortsItem[] = "No Comm Ports Found";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// The product picture: a small instrument with a display and a cable.
QPixmap ProductPicture() {
  // Drawn at run time on a transparent 48 by 48 pixmap, the same size as Image1's fixed size.
  QPixmap picture(48, 48);
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x2f, 0x5d, 0x8a));
  p.setPen(QPen(QColor(0x1d, 0x3a, 0x57), 2));
  p.drawRoundedRect(QRectF(8, 4, 28, 40), 5, 5);
  p.setBrush(QColor(0xcf, 0xe8, 0xd4));
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(12, 9, 20, 12));
  p.setBrush(QColor(0xf2, 0xb1, 0x34));
  p.drawEllipse(QPointF(16, 30), 3, 3);
  p.drawEllipse(QPointF(28, 30), 3, 3);
  p.setPen(QPen(QColor(0x44, 0x44, 0x44), 3));
  p.drawLine(QPointF(36, 36), QPointF(44, 44));
  return picture;
}

}  // namespace

void PortComboBox::showPopup() {
  // Emitted before the list opens, so the connected slot can refill the ports first and the user
  // sees a current list.
  emit aboutToDropDown();
  QComboBox::showPopup();
}

// "-factory" also sets rep. Any other argument is ignored, and a later argument never clears a
// flag set earlier.
StartOptions ParseCommandLine(const QStringList& arguments) {
  StartOptions options;
  for (const QString& arg : arguments) {
    if (arg == "-factory") {
      options.factory = true;
      options.rep = true;
    } else if (arg == "-rep") {
      options.rep = true;
    }
  }
  return options;
}

TfrmMain::TfrmMain(const StartOptions& options, MessageBoxes* boxes)
    : options_(options), boxes_(boxes) {
  BuildControls();
  BuildMenus();
  // Each timer gives one callback per start. Their handlers also stop them before doing any work.
  for (QTimer* timer : {&timerEraseWarn, &timerStart, &timerConstructorErrors, &tWebCheck})
    timer->setSingleShot(true);
  timerEraseWarn.setInterval(kEraseWarnMs);
  timerStart.setInterval(kStartMs);
  timerConstructorErrors.setInterval(kConstructorErrorsMs);
  tWebCheck.setInterval(kWebCheckMs);
  connect(&timerEraseWarn, &QTimer::timeout, this, &TfrmMain::timerEraseWarnTimer);
  connect(&timerStart, &QTimer::timeout, this, &TfrmMain::timerStartTimer);
  connect(&timerConstructorErrors, &QTimer::timeout, this,
          &TfrmMain::timerConstructorErrorsTimer);
  connect(&tWebCheck, &QTimer::timeout, this, &TfrmMain::tWebCheckTimer);

  // Every long wait of the device layers keeps the window painting and answering.
  SetPumpHook([](uint32_t maxWaitMs) {
    // Instead of sleeping, a wait of maxWaitMs spins a local event loop that a timer quits. Paint
    // and input events are handled during the wait, including a second Start, which
    // timerStartTimer turns away while Running() is true.
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(maxWaitMs), &loop, &QEventLoop::quit);
    loop.exec();
  });
}

// Clears the hook, so later waits of the device layers no longer spin Qt event loops for this
// window.
TfrmMain::~TfrmMain() { SetPumpHook(nullptr); }

void TfrmMain::BuildControls() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  auto* top = new QHBoxLayout;
  Image1 = new QLabel;
  Image1->setPixmap(ProductPicture());
  Image1->setFixedSize(48, 48);
  top->addWidget(Image1, 0, Qt::AlignTop);
  auto* labels = new QVBoxLayout;
  userText1 = new QLabel("This utility updates instrument firmware to");
  userText2 = new QLabel("Instrument x.yy");
  QFont bold = userText2->font();
  bold.setBold(true);
  userText2->setFont(bold);
  userText2->setWordWrap(true);
  // The firmware label is shown as plain text, so characters in an image label are never read as
  // markup.
  userText2->setTextFormat(Qt::PlainText);
  labels->addWidget(userText1);
  labels->addWidget(userText2);
  top->addLayout(labels, 1);
  layout->addLayout(top);

  lblConnect = new QLabel("Connect instrument to computer comm port.");
  lblConnect->setFont(bold);
  layout->addWidget(lblConnect);

  auto* Panel1 = new QWidget;
  auto* panel = new QGridLayout(Panel1);
  panel->setContentsMargins(0, 0, 0, 0);
  commLabel = new QLabel("Use computer comm port:");
  cbCommPort = new PortComboBox;
  cbCommPort->setFont(bold);
  cbCommPort->setToolTip("Pick your comm port from this list.");
  Label1 = new QLabel("Status:");
  Label1->setFont(bold);
  statusText = new QLabel;
  statusText->setVisible(false);
  statusBar = new QProgressBar;
  statusBar->setRange(0, 100);
  statusBar->setValue(0);
  statusBar->setTextVisible(false);
  newSN = new QLabel("New Serial Number");
  newSN->setVisible(false);
  newSNstr = new QLineEdit;
  // The field is limited to the longest serial number the sequence takes.
  newSNstr->setMaxLength(static_cast<int>(UpdateSequence::kNewSerialMax));
  newSNstr->setVisible(false);
  btnClose = new QPushButton("Close");
  btnStart = new QPushButton("Start");
  btnStart->setDefault(true);
  // Escape presses Close, which goes through closeEvent and is refused while an update runs.
  btnClose->setShortcut(QKeySequence(Qt::Key_Escape));

  // Grid rows: 0 port caption, 1 port list, 2 status, 3 progress, 4 and 5 the new serial number,
  // with Close and Start in columns 2 and 3 of row 5.
  panel->addWidget(commLabel, 0, 0, 1, 4);
  panel->addWidget(cbCommPort, 1, 0, 1, 4);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(Label1);
  statusRow->addWidget(statusText, 1);
  panel->addLayout(statusRow, 2, 0, 1, 4);
  panel->addWidget(statusBar, 3, 0, 1, 4);
  panel->addWidget(newSN, 4, 0);
  panel->addWidget(newSNstr, 5, 0);
  panel->addWidget(btnClose, 5, 2);
  panel->addWidget(btnStart, 5, 3);
  // Column 1 stretches, which keeps Close and Start at the right edge.
  panel->setColumnStretch(1, 1);
  layout->addWidget(Panel1);
  setCentralWidget(central);

  // Refilling on every drop-down picks up ports attached since start-up. false keeps the current
  // selection instead of the remembered one.
  connect(cbCommPort, &PortComboBox::aboutToDropDown, this, [this] { FillCommPorts(false); });
  // activated is emitted only for the user's choice, not for setCurrentIndex, so the refills in
  // FillCommPorts never re-enter cbCommPortChange.
  connect(cbCommPort, QOverload<int>::of(&QComboBox::activated), this,
          &TfrmMain::cbCommPortChange);
  connect(btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

void TfrmMain::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  OpenFirmwareFile1 = file->addAction("&Open Firmware File...");
  OpenFirmwareFile1->setObjectName("OpenFirmwareFile1");
  OpenFirmwareFile1->setShortcut(QKeySequence("Ctrl+O"));
  // FormShow enables it only in rep mode.
  OpenFirmwareFile1->setEnabled(false);
  UpdateFirmware1 = file->addAction("&Update Firmware");
  UpdateFirmware1->setObjectName("UpdateFirmware1");
  UpdateFirmware1->setShortcut(QKeySequence("Ctrl+F"));
  DumpFirmwareImage1 = file->addAction("&Dump Firmware Image...");
  DumpFirmwareImage1->setObjectName("DumpFirmwareImage1");
  // Hidden in every mode; the Ctrl+Alt+D shortcut below reaches it.
  DumpFirmwareImage1->setVisible(false);
  file->addSeparator();
  Exit1 = file->addAction("&Exit");
  Exit1->setObjectName("Exit1");
  Exit1->setShortcut(QKeySequence("Ctrl+Q"));

  QMenu* settings = menuBar()->addMenu("&Settings");
  VerboseErrorFile1 = settings->addAction("&Verbose Error File");
  VerboseErrorFile1->setObjectName("VerboseErrorFile1");
  VerboseErrorFile1->setCheckable(true);
  VerboseErrorFile1->setChecked(true);
  // Always checked and not user-editable; FormShow checks it again and SaveSettings stores it.
  VerboseErrorFile1->setEnabled(false);
  ForceFindAllCommPorts1 = settings->addAction("Force Find All &Comm Ports");
  ForceFindAllCommPorts1->setObjectName("ForceFindAllCommPorts1");
  ForceFindAllCommPorts1->setCheckable(true);
  DontEraseData1 = settings->addAction("&Don't Erase Data");
  DontEraseData1->setObjectName("DontEraseData1");
  DontEraseData1->setCheckable(true);
  // FormShow shows this item and the next only in factory mode.
  DontEraseData1->setVisible(false);
  ReplaceSerialNumber1 = settings->addAction("&Replace Serial Number");
  ReplaceSerialNumber1->setObjectName("ReplaceSerialNumber1");
  ReplaceSerialNumber1->setCheckable(true);
  ReplaceSerialNumber1->setVisible(false);

  QMenu* help = menuBar()->addMenu("&Help");
  Help2 = help->addAction("&Help");
  Help2->setObjectName("Help2");
  Help2->setShortcut(QKeySequence(Qt::Key_F1));
  SendFeedback1 = help->addAction("Send Feedback to KALDO...");
  SendFeedback1->setObjectName("SendFeedback1");
  CheckVersion1 = help->addAction("Check for Newer Firmware Version");
  CheckVersion1->setObjectName("CheckVersion1");
  help->addSeparator();
  About1 = help->addAction("&About...");
  About1->setObjectName("About1");

  // A hidden menu item has no working shortcut; the window carries it instead.
  auto* dump = new QShortcut(QKeySequence("Ctrl+Alt+D"), this);
  connect(dump, &QShortcut::activated, this, [this] {
    QString path = QFileDialog::getSaveFileName(this, "Save Firmware Image", QString(),
                                                "Firmware File (*.txt)");
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty()) DumpFirmwareImage(path);
  });

  connect(OpenFirmwareFile1, &QAction::triggered, this, [this] {
    QString path = QFileDialog::getOpenFileName(this, "Please select a firmware file",
                                                QDir::currentPath(),
                                                "Firmware File (*.txt);;Any File (*.*)");
    if (!path.isEmpty()) OpenFirmwareFile(path);
  });
  connect(UpdateFirmware1, &QAction::triggered, this, &TfrmMain::UpdateFirmware1Click);
  connect(Exit1, &QAction::triggered, this, [this] { ConfirmQuit(); });
  connect(ForceFindAllCommPorts1, &QAction::toggled, this,
          [this](bool on) { remembered_.findAllComms = on; });
  connect(DontEraseData1, &QAction::toggled, this,
          [this](bool on) { sequence_->SetDontEraseData(on); });
  connect(ReplaceSerialNumber1, &QAction::toggled, this, &TfrmMain::ToggleReplaceSerialNumber);
  connect(Help2, &QAction::triggered, this, &TfrmMain::ShowHelp);
  connect(About1, &QAction::triggered, this, &TfrmMain::ShowAbout);
  connect(CheckVersion1, &QAction::triggered, this, [this] {
    TellUser("The version check is not available in this build.", "Version Finder",
             TellKind::kInformation);
  });
  connect(SendFeedback1, &QAction::triggered, this, [this] {
    TellUser("Sending feedback is not available in this build.", "Send Feedback to KALDO",
             TellKind::kInformation);
  });
}

QAction* TfrmMain::action(const QString& objectName) const {
  // Finds an action by the object name BuildMenus gave it; null when no action has that name.
  return findChild<QAction*>(objectName);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // FormShow runs only on the first show, so hiding and showing the window again never rebuilds
  // the core or the sequence.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TfrmMain::FormShow() {
  const QString name = Q(AppCore::TargetName());
  setWindowTitle(name + " Firmware Updater");
  QApplication::setApplicationDisplayName(name + " Updater");
  About1->setText("About " + name + " Firmware Updater");

  OpenFirmwareFile1->setEnabled(options_.rep);
  DontEraseData1->setVisible(options_.factory);
  ReplaceSerialNumber1->setVisible(options_.factory);

  // Read before FillCommPorts(true), because the find-all choice and the remembered port decide
  // the list and its selection.
  remembered_ = ReadRememberedSettings();
  ForceFindAllCommPorts1->setChecked(remembered_.findAllComms);
  VerboseErrorFile1->setChecked(true);

  // An empty dataFolder option falls back to the default folder.
  std::string folder = options_.dataFolder.empty() ? DefaultDataFolder() : options_.dataFolder;
  core_ = std::make_unique<AppCore>(folder);
  // The window is handed over as the sequence's UpdateUi, so the sequence's status, progress and
  // questions come back to the methods at the end of this file.
  UpdateUi& ui = *this;
  sequence_ = std::make_unique<UpdateSequence>(&core_->Log(), core_->Protocol(), core_->Loader(), ui);
  sequence_->SetDataFolder(core_->DataFolder());
  sequence_->SetModes(options_.rep, options_.factory);

  FillCommPorts(true);
  userText2->setText(QString::fromLatin1(core_->Loader().image.label));
  SetTargetLabels(name);

  const bool eraseWarning = InstrumentTypeTable[kTargetType].eraseWarning;
  // The erase warning is only for types that need it and never in rep mode. tWebCheck starts
  // either now or once the warning is dismissed.
  if (eraseWarning && !options_.rep) {
    timerEraseWarn.start();
  } else {
    tWebCheck.start();
  }
  // A negative construction error is reported by its timer after the window is up, and that
  // handler then closes the window.
  if (core_->ConstructionError() < 0) timerConstructorErrors.start();
}

void TfrmMain::SetTargetLabels(const QString& name) {
  userText1->setText("This utility updates " + name + " firmware to");
  commLabel->setText("Connect to " + name + " with Comm Port");
  lblConnect->setText("Connect " + name + " to computer comm port.");
}

void TfrmMain::FillCommPorts(bool atStart) {
  cbCommPort->clear();
  ports_ = core_->ListPorts(remembered_.findAllComms);
  // A port typed by the user (a pseudo-terminal of the simulator, say) stays in the list.
  if (!commPortName_.empty() && commPortName_.rfind("/dev/", 0) == 0) {
    bool listed = false;
    for (const CommPortEntry& entry : ports_) listed = listed || commPortName_ == entry.name;
    if (!listed) {
      CommPortEntry typed{};
      // snprintf truncates a long name to the field's size and always ends it with a terminator.
      std::snprintf(typed.name, sizeof typed.name, "%s", commPortName_.c_str());
      std::snprintf(typed.description, sizeof typed.description, "%s", commPortName_.c_str());
      ports_.push_back(typed);
    }
  }
  for (const CommPortEntry& entry : ports_) cbCommPort->addItem(QString::fromLatin1(entry.description));

  if (atStart) {
    int selected = -1;
    for (size_t i = 0; i < ports_.size(); ++i) {
      if (!remembered_.commPort.empty() && remembered_.commPort == ports_[i].name) {
        selected = static_cast<int>(i);
        break;
      }
    }
    // With no remembered match, the first entry is used; the index is 0 even when the list is
    // empty.
    if (selected < 0) selected = 0;
    selectedPortIndex_ = selected;
    if (!ports_.empty()) {
      cbCommPort->setCurrentIndex(selected);
      commPortName_ = ports_[static_cast<size_t>(selected)].name;
    } else {
      // With no ports, the list shows "No Comm Ports Found", the port name is cleared and Start is
      // disabled until a port is chosen.
      cbCommPort->addItem(kNoPortsItem);
      commPortName_.clear();
      btnStart->setEnabled(false);
    }
  } else {
    // A refill keeps the previous index while it is still in range. For example, index 2 with only
    // 2 ports now falls back to 0.
    if (selectedPortIndex_ < static_cast<int>(ports_.size())) {
      cbCommPort->setCurrentIndex(selectedPortIndex_);
    } else if (!ports_.empty()) {
      cbCommPort->setCurrentIndex(0);
    }
    if (ports_.empty()) cbCommPort->addItem(kNoPortsItem);
  }
  // Always last: at index ports_.size(), or 1 when the list is empty and "No Comm Ports Found" is
  // at 0.
  cbCommPort->addItem(kOtherPortItem);
}

void TfrmMain::cbCommPortChange(int index) {
  if (cbCommPort->itemText(index) == kOtherPortItem) {
    bool ok = false;
    QString path = QInputDialog::getText(this, "Other Comm Port", "Device path of the port:",
                                         QLineEdit::Normal, "/dev/", &ok);
    if (ok && !path.trimmed().isEmpty()) {
      commPortName_ = path.trimmed().toStdString();
      // The refill appends a typed "/dev/" path unless it is already listed, and the loop then
      // finds its index to select.
      FillCommPorts(false);
      for (size_t i = 0; i < ports_.size(); ++i)
        if (commPortName_ == ports_[i].name) selectedPortIndex_ = static_cast<int>(i);
      cbCommPort->setCurrentIndex(selectedPortIndex_);
      btnStart->setEnabled(true);
    } else {
      // On cancel or an empty entry, the previous selection comes back, since the list shows
      // "Other port..." as chosen at that point.
      cbCommPort->setCurrentIndex(selectedPortIndex_);
    }
    return;
  }
  // Pseudo-items past the end of ports_ change nothing, such as "No Comm Ports Found" at index 0
  // of an empty list.
  if (index < 0 || index >= static_cast<int>(ports_.size())) return;
  selectedPortIndex_ = index;
  commPortName_ = ports_[static_cast<size_t>(index)].name;
  if (!commPortName_.empty()) btnStart->setEnabled(true);
}

void TfrmMain::btnStartClick() {
  // The controls are disabled before the run is queued, so a second click cannot queue another.
  // The run itself starts from timerStart's callback, after this handler returns.
  btnStart->setEnabled(false);
  btnClose->setEnabled(false);
  UpdateFirmware1->setEnabled(false);
  timerStart.start();
}

void TfrmMain::UpdateFirmware1Click() {
  UpdateFirmware1->setEnabled(false);
  timerStart.start();
}

void TfrmMain::timerStartTimer() {
  timerStart.stop();
  if (sequence_->Running()) return;  // two sequences never run at once
  cbCommPort->setEnabled(false);
  statusBar->setValue(0);
  QApplication::setOverrideCursor(Qt::WaitCursor);

  // Falls back to the bare port name when the selected index does not point into ports_.
  std::string description = commPortName_;
  if (selectedPortIndex_ >= 0 && selectedPortIndex_ < static_cast<int>(ports_.size()))
    description = ports_[static_cast<size_t>(selectedPortIndex_)].description;
  sequence_->SetPort(commPortName_, description);
  sequence_->SetReplaceSerialNumber(ReplaceSerialNumber1->isChecked(),
                                    newSNstr->text().toStdString());
  sequence_->SetDontEraseData(DontEraseData1->isChecked());
  statusText->setVisible(true);

  // Blocks until the sequence ends. Meanwhile the window lives only through Pump and the pump
  // hook.
  lastResult_ = sequence_->Run();

  btnStart->setEnabled(true);
  // After a run, Escape and Enter both lead to Close.
  btnStart->setDefault(false);
  btnClose->setEnabled(true);
  btnClose->setDefault(true);
  UpdateFirmware1->setEnabled(true);
  // Replacing the serial number applies to one run only: the check and the field are cleared after
  // each run, whatever its result.
  ReplaceSerialNumber1->setChecked(false);
  newSNstr->clear();
  cbCommPort->setEnabled(true);
  QApplication::restoreOverrideCursor();
  emit updateFinished(lastResult_);
}

void TfrmMain::ToggleReplaceSerialNumber(bool on) {
  newSN->setVisible(on);
  newSNstr->setVisible(on);
  if (on) newSNstr->setFocus();
}

void TfrmMain::timerEraseWarnTimer() {
  timerEraseWarn.stop();
  const QString name = Q(sequence_->TargetName());
  TellUser("WARNING: The " + windowTitle() + " will erase all measurement data\n stored in your " +
               name + ".\n\n Please download any data you want to save before continuing.",
           "Data Erase Warning", TellKind::kWarning);
  // The web check starts only once the warning box has been dismissed.
  tWebCheck.start();
}

void TfrmMain::timerConstructorErrorsTimer() {
  timerConstructorErrors.stop();
  TellUser(Q(AppCore::ConstructionErrorText(core_->ConstructionError())),
           "Application Launch Error", TellKind::kError);
  // The sequence is not running here, so closeEvent accepts the close and saves the settings.
  close();
}

void TfrmMain::tWebCheckTimer() { tWebCheck.stop(); }

void TfrmMain::TellUser(const QString& text, const QString& title, TellKind kind) {
  boxes_->Tell(this, title, text, kind);
  // Every message shown is also logged. A null log is passed when the core has not been created
  // yet.
  LogToldUser(core_ ? &core_->Log() : nullptr, text.toStdString());
}

bool TfrmMain::ConfirmQuit() {
  // While an update runs, the user only gets a warning: nothing is stopped and the window stays
  // open.
  if (sequence_ && sequence_->Running()) {
    const QString name = Q(sequence_->TargetName());
    boxes_->Tell(this, "Don't Quit Now!",
                 "The " + windowTitle() + " is updating your " + name + "!\n" +
                     "This process should NOT be interrupted.\n\n" + "Your " + name +
                     " may be unusable or have missing settings\n" +
                     "until you complete the firmware update process.\n\n" +
                     "Click OK to continue updating your" + name + ".\n",
                 TellKind::kWarning);
    return false;
  }
  // The window closes through closeEvent, which stops the sequence again and saves the settings.
  if (sequence_) sequence_->Stop();
  close();
  return true;
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Covers the window manager's close, the Close button and Exit. Ignoring the event keeps the
  // window open.
  if (sequence_ && sequence_->Running()) {
    ConfirmQuit();
    event->ignore();
    return;
  }
  if (sequence_) sequence_->Stop();
  // Settings are written only when the close is accepted.
  SaveSettings();
  event->accept();
}

void TfrmMain::SaveSettings() {
  // Returns when the window closes before its first show, since no core exists then.
  if (!core_) return;
  // Check states are read from the menu items rather than from remembered_.
  remembered_.findAllComms = ForceFindAllCommPorts1->isChecked();
  remembered_.verboseLog = VerboseErrorFile1->isChecked();
  remembered_.commPort = commPortName_;
  WriteRememberedSettings(remembered_);
}

QString TfrmMain::HelpText() const {
  const QString name = Q(sequence_->TargetName());
  const QString caption = windowTitle();
  QString text = "The " + caption + " replaces the firmware that operates your " + name + ".\n";
  text += "Following the simple steps will help ensure a successful update.\n\n";
  // The erase paragraph appears only for types flagged to warn about erasure, the same flag
  // FormShow checks.
  if (InstrumentTypeTable[kTargetType].eraseWarning) {
    text += "WARNING: Updating the firmware in your " + name +
            " will erase any stored measurement data.\n" +
            "Please download any measurement data stored in your" + name +
            " that you want to save.\n\n";
  }
  text += "Before beginning these steps, please make sure your instrument is powered on.\n\n";
  text += "Step 1. Connect your " + name + " to an available serial communication port " +
          "on your computer.\n\n";
  text += "Step 2. Select the correct serial port from the Comm Port control.\n\n";
  text += "Step 3. Click the \"Start\" button. The updater shows progress in the Status area.\n\n";
  text += "WARNING: Do not disconnect your " + name +
          " from the computer while the updater is running.\n";
  text += "An incomplete firmware update could leave your " + name + " unusable.\n\n";
  text += "WARNING: Do not quit the " + name + " Firmware Updater while the updater is running.\n";
  text += "An incomplete firmware update could leave your " + name + " unusable.\n\n";
  text += "Step 4. Once the update is complete, you can disconnect your " + name +
          " from the computer.\n";
  text += "Please verify your " + name + " configuration is correct. ";
  text += "Enjoy using the updated firmware version.\n\n";
  text += "If you have trouble with this " + name +
          " Firmware Updater, Please contact KALDO or\n" +
          "an authorized KALDO Group Distributor for help:\n\n";
  text += "Halvern Devices, Inc\n"
          "2210 Tarn Road, Pullman, WA 99163, USA\n"
          "Telephone: +1 509 555 0142\n"
          "Fax: +1 509 555 0143\n"
          "Mail: support@halvern-devices.com\n"
          "Web: https://www.halvern-devices.com";
  return text;
}

void TfrmMain::ShowHelp() { TellUser(HelpText(), "Help", TellKind::kPlain); }

void TfrmMain::ShowAbout() {
  QString text = QString("Firmware Updater for Linux\n\n") + "TarnBSL Engine version " +
                 TARN_VERSION_STRING + "\nCommunication Protocol version " + "1.8.1" + "\n\n" +
                 "Made by Halvern Devices, Inc for the people who keep its instruments running.";
  TellUser(text, "About " + Q(sequence_->TargetName()) + " Firmware Updater",
           TellKind::kInformation);
}

void TfrmMain::OpenFirmwareFile(const QString& path) {
  UserMessage failure;
  if (tarn::OpenFirmwareFile(core_->Loader(), path.toStdString(), windowTitle().toStdString(),
                             &failure) < 0) {
    TellUser(Q(failure.text), Q(failure.title), TellKind::kError);
    return;
  }
  const FirmwareImage& image = core_->Loader().image;
  userText2->setText(QString::fromLatin1(image.label));
  // The display name comes from the type table entry of the loaded image, so the labels follow the
  // file's type, not the built-in target.
  const QString name = QString::fromLatin1(InstrumentTypeTable[image.typeIndex].names->displayName);
  SetTargetLabels(name);
  // The sequence is retargeted to the file's type, version and length before the next run.
  sequence_->SetTarget(name.toStdString(), image.typeIndex, static_cast<uint32_t>(image.version),
                       image.length);
  QApplication::beep();
  btnStart->setEnabled(true);
  UpdateFirmware1->setEnabled(true);
}

void TfrmMain::DumpFirmwareImage(const QString& path) {
  UserMessage failure;
  // A failed dump is reported as a warning with the message the dump supplied.
  if (tarn::DumpFirmwareImage(core_->Loader(), path.toStdString(), &failure) < 0)
    TellUser(Q(failure.text), Q(failure.title), TellKind::kWarning);
}

// UpdateUi

void TfrmMain::SetStatus(const std::string& text) {
  statusText->setText(Q(text));
  statusText->setVisible(true);
  // Pumps at once, because SetStatus is called while Run blocks the main loop; without it the new
  // text would not paint until the run ended.
  Pump();
}

// statusText stays hidden until a run starts or SetStatus is called.
void TfrmMain::HideStatus() { statusText->setVisible(false); }

void TfrmMain::SetProgress(int value) { statusBar->setValue(value); }

void TfrmMain::SetConnectLabel(const std::string& text) { lblConnect->setText(Q(text)); }

bool TfrmMain::AskOkCancel(const std::string& title, const std::string& text) {
  return boxes_->AskOkCancel(this, Q(title), Q(text));
}

void TfrmMain::ShowError(const std::string& title, const std::string& text) {
  TellUser(Q(text), Q(title), TellKind::kError);
}

void TfrmMain::ShowCalibrationNotice(int type) {
  std::string title, text;
  if (CalibrationNotice(type, &title, &text)) TellUser(Q(text), Q(title), TellKind::kWarning);
}

void TfrmMain::Beep() { QApplication::beep(); }

void TfrmMain::Pump() {
  // repaint paints the window right away; processEvents then handles the pending input and timer
  // events.
  repaint();
  QApplication::processEvents();
}

}  // namespace tarn
