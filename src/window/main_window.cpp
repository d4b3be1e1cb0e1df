/*
 * Builds and runs the updater's main window: a fixed-size form with a product heading, a prompt
 * line, a comm port box, a status line, a progress bar, an optional new serial number field and
 * Start and Close buttons, plus File, Settings and Help menus. The constructor only builds widgets
 * and timers; the core, the worker and the update sequence are made in StartUp on the first show,
 * so handlers that can run earlier check core_ or sequence_ first. Start sets updating_, locks the
 * controls and, after a short timer, hands the sequence's Run to the worker; the worker's finished
 * signal brings UpdateEnded, which unlocks them again. While updating_ is set, closing, quitting,
 * logging out, opening a firmware file and changing the port are all refused. The window is also
 * the UpdateUi the worker is built with, and every box it shows goes through the MessageBoxes
 * seam.
 */
#include "window/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "app/settings_store.h"
#include "web/feedback_window.h"
#include "web/web_ui.h"

namespace tarn {
namespace {

constexpr const char* kHostTag = "TarnBSL Host";
// Delays in milliseconds for the constructor's single-shot timers; each handler runs from the
// event loop after the timer fires, not inside the call that started it.
constexpr int kEraseWarnMs = 500;
constexpr int kStartMs = 100;
constexpr int kConstructorErrorsMs = 100;
constexpr int kWebCheckMs = 500;
// The port box's extra items: the "Other port" item is always added last, and PortChosen checks
// both its text and its position before acting on it.
const char kOtherPortItem[] = "Other port...";
const char kNoPortsItem[] = "No Comm Ports Found";
// Both the drawn pixmap and the label that holds it use this size in pixels.
constexpr int kPictureSize = 48;

// The maker's contacts at the end of the help text (mail and web come from the web
// configuration) and the closing line of the about box.
constexpr const char* kMakerAddress =
    "Halvern Devices, Inc\n2210 Tarn Road, Pullman, WA 99163, USA";
constexpr const char* kMakerTelephone = "+1 509 555 0142";
constexpr const char* kMakerFax = "+1 509 555 0143";
constexpr const char* kAboutClosingLine =
    "Made by Halvern Devices, Inc for the people who keep its instruments running.";
// Multiplied by the font's average character width in BuildPanelControls to get the port box's
// minimum width.
constexpr int kPortBoxChars = 50;
// The longest status line: the window is wide enough for it from the start, so that it never
// widens when the update ends.
constexpr const char* kLongestStatus = "Successfully updated firmware in 9999 seconds.";

// Converts a std::string to a QString, reading its bytes as UTF-8.
QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The width at which a line edit shows chars characters of the widest a serial number holds.
int SerialBoxWidth(const QLineEdit& box, int chars) {
  const QFontMetrics metrics(box.font());
  int widest = 0;
  // Takes the widest glyph among the characters listed, so a serial number of chars characters
  // fits even in a proportional font.
  for (QChar c : QStringLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-"))
    widest = std::max(widest, metrics.horizontalAdvance(c));
  // A line edit keeps 2 pixels free on each side of its text, inside its margins and frame.
  constexpr int kLineEditTextMargin = 2;
  const QMargins margins = box.textMargins() + box.contentsMargins();
  QStyleOptionFrame frame;
  frame.initFrom(&box);
  frame.lineWidth = box.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, &box);
  // For example, if the widest glyph is 9 pixels and chars is 15, the text part is 135 + 4 pixels,
  // plus the left and right text and contents margins; the height is one line of the font.
  const QSize text(widest * chars + 2 * kLineEditTextMargin + margins.left() + margins.right(),
                   metrics.height());
  // The style adds its own frame around that text size, so the width returned is the whole
  // widget's width.
  return box.style()->sizeFromContents(QStyle::CT_LineEdit, &frame, text, &box).width();
}

// The product picture: a small instrument with a display and a cable.
QPixmap ProductPicture() {
  // Filled with transparency first so that the window's background shows around the rounded body.
  QPixmap picture(kPictureSize, kPictureSize);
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

// The web services' messages, questions, file choice and browser go through the window's
// modal seam like every other box of the window.
class WindowWebUi : public WebUi {
 public:
  // Holds both pointers without owning them; the window that makes this object also owns the
  // parent and the boxes.
  WindowWebUi(QWidget* parent, MessageBoxes* boxes) : parent_(parent), boxes_(boxes) {}

  bool WebMessage(const QString& text, const QString& caption, bool askYesNo, int kind) override {
    // A web kind from kWebWarning through kWebQuestion is cast directly to the matching TellKind;
    // any other value, such as a negative one, is shown as a warning.
    const TellKind tellKind = kind >= kWebWarning && kind <= kWebQuestion
                                  ? static_cast<TellKind>(kind)
                                  : TellKind::kWarning;
    // A question returns the user's answer; a plain message always returns false.
    if (askYesNo) return boxes_->AskYesNo(parent_, caption, text, tellKind);
    boxes_->Tell(parent_, caption, text, tellKind);
    return false;
  }
  bool OpenInBrowser(const QUrl& address) override { return boxes_->OpenInBrowser(address); }
  QString ChooseFile(const QString& title, const QString& folder, const QString& filter) override {
    return boxes_->ChooseOpenFile(parent_, title, folder, filter);
  }

 private:
  QWidget* parent_;
  MessageBoxes* boxes_;
};

// The signal is emitted before the list opens, so a connected slot can refill the items the user
// is about to see.
void PortComboBox::showPopup() {
  emit aboutToDropDown();
  QComboBox::showPopup();
}

// Each argument is compared whole, the program name included. For example, { "tarnbsl", "-factory"
// } sets both factory and rep, because factory mode implies rep mode; "-rep" alone sets only rep.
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
  // A small fixed window with only the close button, sized by its layout so that it stays
  // readable at the desktop's own font size.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  // Controls are built before the menus, and both before the size constraint, so the fixed size is
  // computed from the complete layout.
  BuildControls();
  BuildMenus();
  // With a fixed size constraint, the window always takes its layout's size hint and cannot be
  // resized by the user.
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // The feedback window lives as long as the main window; it also answers the version check.
  webConfig_ = LoadWebConfig();
  // webUi_ has to exist before frmWeb, because the feedback window is given a reference to it.
  webUi_ = std::make_unique<WindowWebUi>(this, boxes_);
  frmWeb = new TfrmWeb(*webUi_, webConfig_, this);
  // All four timers fire once; each handler also stops its own timer before doing its work.
  for (QTimer* timer : {&timerEraseWarn, &timerStart, &timerConstructorErrors, &tWebCheck})
    timer->setSingleShot(true);
  timerEraseWarn.setInterval(kEraseWarnMs);
  timerStart.setInterval(kStartMs);
  timerConstructorErrors.setInterval(kConstructorErrorsMs);
  tWebCheck.setInterval(kWebCheckMs);
  connect(&timerEraseWarn, &QTimer::timeout, this, &TfrmMain::ShowEraseWarning);
  connect(&timerStart, &QTimer::timeout, this, &TfrmMain::RunUpdate);
  connect(&timerConstructorErrors, &QTimer::timeout, this, &TfrmMain::ShowConstructionError);
  connect(&tWebCheck, &QTimer::timeout, this, &TfrmMain::RunQuietVersionCheck);
  // A desktop that logs out or shuts down asks every program first.
  connect(qApp, &QGuiApplication::commitDataRequest, this, &TfrmMain::SessionEnding);
}

TfrmMain::~TfrmMain() {
  worker_.reset();  // before the sequence and the objects it works on
  delete frmWeb;    // before the WebUi it talks through
}

void TfrmMain::BuildControls() {
  // The widgets are all created before ConnectControls runs, because it connects signals on the
  // pointers these builders fill in.
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  QFont bold = font();
  bold.setBold(true);
  layout->addLayout(BuildHeading(bold));
  BuildConnectLine(layout, bold);
  BuildPanelControls(bold);
  layout->addWidget(LayOutPanel());
  setCentralWidget(central);
  ConnectControls();
}

// The product picture beside what the window updates to.
QLayout* TfrmMain::BuildHeading(const QFont& bold) {
  auto* top = new QHBoxLayout;
  // The picture is set to a fixed size, so it never stretches; the labels column takes the stretch
  // instead.
  productPicture = new QLabel;
  productPicture->setPixmap(ProductPicture());
  productPicture->setFixedSize(kPictureSize, kPictureSize);
  top->addWidget(productPicture, 0, Qt::AlignTop);
  // The gap between the picture and the text is one average character width of the window's font.
  top->addSpacing(fontMetrics().averageCharWidth());
  auto* labels = new QVBoxLayout;
  introText = new QLabel("This utility updates instrument firmware to");
  firmwareLabel = new QLabel("Instrument x.yy");
  firmwareLabel->setFont(bold);
  firmwareLabel->setWordWrap(true);
  firmwareLabel->setTextFormat(Qt::PlainText);  // a file's label is shown as it stands
  introText->setObjectName("introText");
  firmwareLabel->setObjectName("firmwareLabel");
  labels->addWidget(introText);
  labels->addWidget(firmwareLabel);
  labels->addStretch();
  top->addLayout(labels, 1);
  return top;
}

// The line the update talks to the user through.
void TfrmMain::BuildConnectLine(QVBoxLayout* layout, const QFont& bold) {
  lblConnect = new QLabel("Connect instrument to computer comm port.");
  lblConnect->setObjectName("lblConnect");
  lblConnect->setFont(bold);
  // What the update says here never widens the window.
  lblConnect->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // Half a line of space above and below the prompt separates it from the heading and the panel.
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addWidget(lblConnect);
  layout->addSpacing(fontMetrics().height() / 2);
}

// The port box, status, progress bar, new serial number and the buttons.
void TfrmMain::BuildPanelControls(const QFont& bold) {
  // The port box is as wide as about fifty characters of the desktop's font.
  const int portBoxWidth = fontMetrics().averageCharWidth() * kPortBoxChars;
  commLabel = new QLabel("Use computer comm port:");
  commLabel->setObjectName("commLabel");
  cbCommPort = new PortComboBox;
  cbCommPort->setObjectName("cbCommPort");
  cbCommPort->setFont(bold);
  cbCommPort->setToolTip("Pick your comm port from this list.");
  cbCommPort->setMinimumWidth(portBoxWidth);
  // Combined with the minimum width, the box's width is set by the desktop's font rather than by
  // the longest port description.
  cbCommPort->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  statusCaption = new QLabel("Status:");
  statusCaption->setFont(bold);
  statusText = new QLabel;
  statusText->setObjectName("statusText");
  statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  // The Ignored policy lets the label be squeezed, so it takes exactly this minimum width: a
  // longer status line is clipped rather than widening the window.
  statusText->setMinimumWidth(statusText->fontMetrics().horizontalAdvance(kLongestStatus));
  progressBar = new QProgressBar;
  progressBar->setObjectName("progressBar");
  progressBar->setRange(0, 100);
  progressBar->setValue(0);
  progressBar->setTextVisible(false);
  newSerialLabel = new QLabel("New Serial Number");
  newSerialEdit = new QLineEdit;
  newSerialEdit->setObjectName("newSerialEdit");
  // The edit's length limit is the sequence's kNewSerialMax, the same count used to size the box
  // below.
  newSerialEdit->setMaxLength(static_cast<int>(UpdateSequence::kNewSerialMax));
  // What an instrument takes: printable characters, no '"' (it would end the settings value).
  newSerialEdit->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[\\x20\\x21\\x23-\\x7E]{0,15}")), newSerialEdit));
  // The width is fixed, so the box never grows or shrinks with what the user types.
  newSerialEdit->setFixedWidth(
      SerialBoxWidth(*newSerialEdit, static_cast<int>(UpdateSequence::kNewSerialMax)));
  // Hidden controls keep their room, so the window does not change size when they appear.
  for (QWidget* hidden : {static_cast<QWidget*>(statusText), static_cast<QWidget*>(newSerialLabel),
                          static_cast<QWidget*>(newSerialEdit)}) {
    QSizePolicy policy = hidden->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    hidden->setSizePolicy(policy);
    hidden->setVisible(false);
  }
  btnClose = new QPushButton("Close");
  btnClose->setObjectName("btnClose");
  btnStart = new QPushButton("Start");
  btnStart->setObjectName("btnStart");
  // Start is the default button until an update ends, when UpdateEnded hands that role to Close.
  btnStart->setDefault(true);
  // Escape presses Close, which closes the window through closeEvent and so is refused while an
  // update runs.
  btnClose->setShortcut(QKeySequence(Qt::Key_Escape));
}

// A four-column grid: column 1 stretches, pushing Close and Start to the right while the serial
// number field stays at the left of the same row.
QWidget* TfrmMain::LayOutPanel() {
  auto* controlPanel = new QWidget;
  auto* panel = new QGridLayout(controlPanel);
  panel->setContentsMargins(0, 0, 0, 0);
  panel->addWidget(commLabel, 0, 0, 1, 4);
  panel->addWidget(cbCommPort, 1, 0, 1, 4);
  // Empty spacer rows of half a line each separate the port, the status and the serial number
  // groups.
  panel->setRowMinimumHeight(2, fontMetrics().height() / 2);
  auto* statusRow = new QHBoxLayout;
  statusRow->addWidget(statusCaption);
  statusRow->addWidget(statusText, 1);
  panel->addLayout(statusRow, 3, 0, 1, 4);
  panel->addWidget(progressBar, 4, 0, 1, 4);
  panel->setRowMinimumHeight(5, fontMetrics().height() / 2);
  panel->addWidget(newSerialLabel, 6, 0);
  panel->addWidget(newSerialEdit, 7, 0);
  panel->addWidget(btnClose, 7, 2);
  panel->addWidget(btnStart, 7, 3);
  panel->setColumnStretch(1, 1);
  return controlPanel;
}

void TfrmMain::ConnectControls() {
  // A main window has no dialog's default button: Enter presses whichever button is the default.
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    // One shortcut for each of the two Enter keys, both sent to PressDefaultButton.
    auto* enter = new QShortcut(QKeySequence(key), this);
    connect(enter, &QShortcut::activated, this, &TfrmMain::PressDefaultButton);
  }

  connect(cbCommPort, &PortComboBox::aboutToDropDown, this, [this] {
    // Refilling needs core_, which only exists after StartUp; before that the drop-down just shows
    // what is already there.
    if (core_) FillCommPorts(false);
  });
  // activated is emitted only when the user picks an item, so the setCurrentIndex calls in
  // FillCommPorts never reach PortChosen.
  connect(cbCommPort, QOverload<int>::of(&QComboBox::activated), this, &TfrmMain::PortChosen);
  connect(btnStart, &QPushButton::clicked, this, &TfrmMain::StartUpdate);
  connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
}

void TfrmMain::PressDefaultButton() {
  // Start is tried before Close; the first button that is both default and enabled is clicked, and
  // if neither is, Enter does nothing.
  for (QPushButton* button : {btnStart, btnClose}) {
    if (button->isDefault() && button->isEnabled()) {
      button->click();
      return;
    }
  }
}

void TfrmMain::BuildMenus() {
  QMenu* file = menuBar()->addMenu("&File");
  openFirmwareAction = file->addAction("&Open Firmware File...");
  openFirmwareAction->setObjectName("openFirmwareAction");
  openFirmwareAction->setShortcut(QKeySequence("Ctrl+O"));
  // Stays disabled until StartUp enables it for rep or factory mode.
  openFirmwareAction->setEnabled(false);
  updateFirmwareAction = file->addAction("&Update Firmware");
  updateFirmwareAction->setObjectName("updateFirmwareAction");
  updateFirmwareAction->setShortcut(QKeySequence("Ctrl+F"));
  dumpFirmwareAction = file->addAction("&Dump Firmware Image...");
  dumpFirmwareAction->setObjectName("dumpFirmwareAction");
  dumpFirmwareAction->setShortcut(QKeySequence("Ctrl+Alt+D"));
  // Hidden from every user; it is reached only through the window's shortcut connected below.
  dumpFirmwareAction->setVisible(false);
  openArchiveAction = file->addAction("Open Settings &Archive");
  openArchiveAction->setObjectName("openArchiveAction");
  file->addSeparator();
  exitAction = file->addAction("&Exit");
  exitAction->setObjectName("exitAction");
  exitAction->setShortcut(QKeySequence("Ctrl+Q"));

  QMenu* settings = menuBar()->addMenu("&Settings");
  verboseLogAction = settings->addAction("&Verbose Error File");
  verboseLogAction->setObjectName("verboseLogAction");
  verboseLogAction->setCheckable(true);
  verboseLogAction->setChecked(true);
  // The verbose log is always on: StartUp checks it again and the user cannot turn it off.
  verboseLogAction->setEnabled(false);
  findAllPortsAction = settings->addAction("Force Find All &Comm Ports");
  findAllPortsAction->setObjectName("findAllPortsAction");
  findAllPortsAction->setCheckable(true);
  dontEraseDataAction = settings->addAction("&Don't Erase Data");
  dontEraseDataAction->setObjectName("dontEraseDataAction");
  dontEraseDataAction->setCheckable(true);
  // This item and Replace Serial Number are shown only in factory mode, by StartUp.
  dontEraseDataAction->setVisible(false);
  replaceSerialAction = settings->addAction("&Replace Serial Number");
  replaceSerialAction->setObjectName("replaceSerialAction");
  replaceSerialAction->setCheckable(true);
  replaceSerialAction->setVisible(false);

  QMenu* help = menuBar()->addMenu("&Help");
  helpAction = help->addAction("&Help");
  helpAction->setObjectName("helpAction");
  helpAction->setShortcut(QKeySequence(Qt::Key_F1));
  feedbackAction = help->addAction("Send Feedback to KALDO...");
  feedbackAction->setObjectName("feedbackAction");
  checkVersionAction = help->addAction("Check for Newer Firmware Version");
  checkVersionAction->setObjectName("checkVersionAction");
  help->addSeparator();
  aboutAction = help->addAction("&About...");
  aboutAction->setObjectName("aboutAction");

  // A hidden menu item has no working shortcut; the window carries it instead.
  auto* dump = new QShortcut(dumpFirmwareAction->shortcut(), this);
  connect(dump, &QShortcut::activated, dumpFirmwareAction, &QAction::trigger);
  connect(dumpFirmwareAction, &QAction::triggered, this, [this] {
    QString path =
        boxes_->ChooseSaveFile(this, "Save Firmware Image", "Firmware File (*.txt);;Any File (*)");
    if (!path.isEmpty()) DumpFirmwareImage(path);
  });
  connect(openFirmwareAction, &QAction::triggered, this, [this] {
    // A firmware image cannot be swapped while an update is sending it.
    if (updating_) return;
    QString path =
        boxes_->ChooseOpenFile(this, "Please select a firmware file", QDir::currentPath(),
                               "Firmware File (*.txt *.hex);;Any File (*)");
    if (!path.isEmpty()) OpenFirmwareFile(path);
  });
  connect(updateFirmwareAction, &QAction::triggered, this, &TfrmMain::StartUpdate);
  // Every settings file the updater ever saved, for the customer who needs an old one back.
  connect(openArchiveAction, &QAction::triggered, this, [this] {
    // The archive folder sits under the core's data folder and is created if it does not exist
    // yet; a failure to create it is ignored and the folder is opened anyway.
    const std::string folder = SettingsStore::ArchiveFolder(core_->DataFolder());
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    boxes_->OpenInBrowser(QUrl::fromLocalFile(QString::fromStdString(folder)));
  });
  // Exit goes through ConfirmQuit, which refuses during an update exactly as closing the window
  // does.
  connect(exitAction, &QAction::triggered, this, [this] { ConfirmQuit(); });
  connect(findAllPortsAction, &QAction::toggled, this,
          [this](bool on) { remembered_.findAllComms = on; });
  connect(replaceSerialAction, &QAction::toggled, this, &TfrmMain::ToggleReplaceSerialNumber);
  connect(helpAction, &QAction::triggered, this, &TfrmMain::ShowHelp);
  connect(aboutAction, &QAction::triggered, this, &TfrmMain::ShowAbout);
  connect(checkVersionAction, &QAction::triggered, this, [this] { CheckForNewerVersion(false); });
  connect(feedbackAction, &QAction::triggered, this, &TfrmMain::SendFeedback);
}

QAction* TfrmMain::action(const QString& objectName) const {
  // Finds an action by its object name among the window's children; it returns null if none has
  // that name.
  return findChild<QAction*>(objectName);
}

void TfrmMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // shown_ makes StartUp run only on the first show, not when the window is shown again after
  // being hidden or minimised.
  if (!shown_) {
    shown_ = true;
    StartUp();
  }
}

void TfrmMain::StartUp() {
  // The target type decides the version check path here and whether the erase warning appears
  // below.
  versionFinderPath_ = InstrumentTypeTable[kTargetType].versionFinderPath;
  const QString name = Q(AppCore::TargetName());
  setWindowTitle(name + " Firmware Updater");
  aboutAction->setText("About " + name + " Firmware Updater");

  // Opening another firmware file is only for rep and factory modes; dump and data options are
  // only for the factory.
  openFirmwareAction->setEnabled(options_.rep || options_.factory);
  dontEraseDataAction->setVisible(options_.factory);
  replaceSerialAction->setVisible(options_.factory);

  // Remembered settings are read before the port list is filled, because FillCommPorts(true)
  // selects the remembered port.
  remembered_ = ReadRememberedSettings();
  findAllPortsAction->setChecked(remembered_.findAllComms);
  verboseLogAction->setChecked(true);

  std::string folder = options_.dataFolder.empty() ? DefaultDataFolder() : options_.dataFolder;
  // The order matters: the worker needs this window as its UpdateUi, and the sequence needs the
  // core's log, protocol and loader and the worker, so each is made after what it uses.
  core_ = std::make_unique<AppCore>(folder);
  UpdateUi& window = *this;
  worker_ = std::make_unique<UpdateWorker>(window);
  connect(worker_.get(), &UpdateWorker::finished, this, &TfrmMain::UpdateEnded);
  sequence_ =
      std::make_unique<UpdateSequence>(&core_->Log(), core_->Protocol(), core_->Loader(), *worker_);
  sequence_->SetDataFolder(core_->DataFolder());
  // The sequence takes its data folder and modes here, once; RunUpdate sets the per-update values.
  sequence_->SetModes(options_.rep, options_.factory);
  frmWeb->SetLog(&core_->Log());  // the quiet version check at start-up is logged too

  FillCommPorts(true);
  // The image label is read as Latin-1 bytes and shown as plain text, so a label cannot inject
  // markup.
  firmwareLabel->setText(QString::fromLatin1(core_->Loader().image.label));
  SetTargetLabels(name);

  // The erase warning is for the customer; reps and the factory know, and go straight on to the
  // quiet version check.
  const bool eraseWarning = InstrumentTypeTable[kTargetType].eraseWarning;
  // For a customer, the erase warning comes first and its handler then starts the version check;
  // otherwise the check is started directly. Either way the check runs once.
  if (eraseWarning && !options_.rep && !options_.factory) {
    timerEraseWarn.start();
  } else {
    tWebCheck.start();
  }
  // A negative construction error is shown after a short delay, and the window then closes.
  if (core_->ConstructionError() < 0) timerConstructorErrors.start();

  if (QScreen* desktop = screen()) {
    // The window is sized to its layout before centering, so the centre used is that of its final
    // size on the screen it is on.
    adjustSize();
    move(desktop->availableGeometry().center() - rect().center());
  }
}

void TfrmMain::SetTargetLabels(const QString& name) {
  // Called again when another firmware file is opened, because the image may name a different
  // instrument.
  introText->setText("This utility updates " + name + " firmware to");
  commLabel->setText("Connect to " + name + " with Comm Port");
  lblConnect->setText("Connect " + name + " to computer comm port.");
}

// Builds the port list from the core, honouring the Force Find All option and the start options'
// port sources.
std::vector<TfrmMain::PortChoice> TfrmMain::ListPorts() {
  std::vector<PortChoice> ports;
  for (const CommPortEntry& entry :
       core_->ListPorts(findAllPortsAction->isChecked(), options_.portSources))
    ports.push_back({entry.name, entry.description});
  // A port typed by the user (the simulator's pseudo-terminal, say) stays in the list.
  if (!typedPort_.empty() && !Offers(ports, typedPort_)) ports.push_back({typedPort_, typedPort_});
  return ports;
}

bool TfrmMain::Offers(const std::vector<PortChoice>& ports, const std::string& name) {
  // Ports are matched by name, not by description.
  return std::any_of(ports.begin(), ports.end(),
                     [&name](const PortChoice& port) { return port.name == name; });
}

// Rebuilds the port box. The box's first items match ports_ index for index; after them come "No
// Comm Ports Found" when there are no ports, and the "Other port" item, always last.
void TfrmMain::FillCommPorts(bool atStart) {
  cbCommPort->clear();
  ports_ = ListPorts();
  // For example, a remembered "/dev/pts/3" that the system does not list is offered again only if
  // that path still exists; a port that has gone away is dropped silently.
  if (atStart && !remembered_.commPort.empty() && !Offers(ports_, remembered_.commPort)) {
    // A remembered port that is not listed but is there (a pseudo-terminal typed under "Other
    // port...", say) was typed: it comes back as it was. One that is gone is not offered.
    std::error_code ignored;
    if (std::filesystem::exists(remembered_.commPort, ignored)) {
      typedPort_ = remembered_.commPort;
      ports_.push_back({typedPort_, typedPort_});
    }
  }
  for (const PortChoice& port : ports_)
    cbCommPort->addItem(QString::fromStdString(port.description));

  if (atStart) {
    // The remembered port is found by name: a port that moved in the list is still found.
    int selected = 0;
    // If the remembered name is empty or not found, index 0 is selected.
    for (size_t i = 0; i < ports_.size(); ++i) {
      if (!remembered_.commPort.empty() && remembered_.commPort == ports_[i].name) {
        selected = static_cast<int>(i);
        break;
      }
    }
    selectedPortIndex_ = selected;
    if (!ports_.empty()) {
      cbCommPort->setCurrentIndex(selected);
      commPortName_ = ports_[static_cast<size_t>(selected)].name;
    } else {
      // With no ports there is nothing to update through, so Start stays disabled until a port is
      // picked or typed.
      cbCommPort->addItem(kNoPortsItem);
      commPortName_.clear();
      btnStart->setEnabled(false);
    }
  } else {
    // The port in use changes only when the user picks an item.
    if (selectedPortIndex_ < static_cast<int>(ports_.size())) {
      cbCommPort->setCurrentIndex(selectedPortIndex_);
    } else if (!ports_.empty()) {
      cbCommPort->setCurrentIndex(0);
    }
    if (ports_.empty()) cbCommPort->addItem(kNoPortsItem);
  }
  cbCommPort->addItem(kOtherPortItem);
}

void TfrmMain::PortChosen(int index) {
  if (updating_) {  // the running update keeps its port
    cbCommPort->setCurrentIndex(selectedPortIndex_);
    return;
  }
  // Only the last item counts as "Other port", so a real port whose description has the same text
  // is still treated as a port.
  if (cbCommPort->itemText(index) == kOtherPortItem && index == cbCommPort->count() - 1) {
    ChooseOtherPort();
    return;
  }
  // The "No Comm Ports Found" item and any index past the real ports are ignored.
  if (index < 0 || index >= static_cast<int>(ports_.size())) return;
  selectedPortIndex_ = index;
  commPortName_ = ports_[static_cast<size_t>(index)].name;
  if (!commPortName_.empty()) btnStart->setEnabled(true);
}

void TfrmMain::ChooseOtherPort() {
  // The box starts from the last typed path, or from "/dev/" when nothing has been typed, and
  // spaces around the answer are trimmed.
  QString path = boxes_
                     ->AskText(this, "Other Comm Port",
                               "Device path of the comm port (for example /dev/ttyUSB0,\n"
                               "or the path the instrument simulator prints):",
                               QString::fromStdString(typedPort_.empty() ? "/dev/" : typedPort_))
                     .trimmed();
  // An empty answer or the untouched "/dev/" prefix counts as cancel and is not reported; a path
  // longer than kPortNameMax bytes is reported. Either way the previous choice comes back.
  if (path.isEmpty() || path == "/dev/" || path.toStdString().size() > kPortNameMax) {
    if (!path.isEmpty() && path != "/dev/")
      TellUser("The device path \"" + path + "\" is too long for a comm port name.",
               "Other Comm Port", TellKind::kWarning);
    cbCommPort->setCurrentIndex(
        selectedPortIndex_ < static_cast<int>(ports_.size()) ? selectedPortIndex_ : 0);
    return;
  }
  typedPort_ = path.toStdString();
  // The refill adds the typed path to the list if the system does not list it, and the loop then
  // finds its index.
  FillCommPorts(false);
  for (size_t i = 0; i < ports_.size(); ++i)
    if (ports_[i].name == typedPort_) selectedPortIndex_ = static_cast<int>(i);
  cbCommPort->setCurrentIndex(selectedPortIndex_);
  commPortName_ = typedPort_;
  btnStart->setEnabled(true);
}

void TfrmMain::StartUpdate() {
  // updating_ is set at once, before the timer fires, so a second click, the menu item or Enter
  // cannot start another update in the meantime.
  if (updating_ || !sequence_) return;  // two updates never run at once
  updating_ = true;
  EnableChanges(false);
  // RunUpdate runs after the start delay, once the disabled controls have been drawn.
  timerStart.start();
}

void TfrmMain::EnableChanges(bool enable) {
  // Start is re-enabled only when a port name is set.
  btnStart->setEnabled(enable && !commPortName_.empty());
  btnClose->setEnabled(enable);
  updateFirmwareAction->setEnabled(enable);
  openFirmwareAction->setEnabled(enable && (options_.rep || options_.factory));
  cbCommPort->setEnabled(enable);
  dontEraseDataAction->setEnabled(enable);
  replaceSerialAction->setEnabled(enable);
  newSerialEdit->setEnabled(enable);
}

void TfrmMain::RunUpdate() {
  // Stopping the timer also keeps RunUpdate from running twice if it is reached another way.
  timerStart.stop();
  progressBar->setValue(0);
  // Busy, not waiting: the window still answers while the update runs.
  QApplication::setOverrideCursor(Qt::BusyCursor);

  // The messages name the port as the box shows it.
  std::string description = commPortName_;
  // If the chosen name is not in the list, the name itself is used as its description.
  for (const PortChoice& port : ports_)
    if (port.name == commPortName_) description = port.description;
  sequence_->SetPort(commPortName_, description);
  // The new serial number is passed as typed; the validator has already limited which characters
  // and how many.
  sequence_->SetReplaceSerialNumber(replaceSerialAction->isChecked(),
                                    newSerialEdit->text().toStdString());
  sequence_->SetDontEraseData(dontEraseDataAction->isChecked());
  statusText->setVisible(true);

  // The sequence's settings above were made before its thread starts, and stay as they are.
  worker_->Start([sequence = sequence_.get()] { return sequence->Run(); });
}

// Reached through the worker's finished signal with the sequence's result, which is kept in
// lastResult_ and passed on in updateFinished.
void TfrmMain::UpdateEnded(int result) {
  lastResult_ = result;
  updating_ = false;
  EnableChanges(true);
  btnStart->setDefault(false);
  // After an update Enter presses Close instead of Start, so a stray Enter does not start the same
  // update again.
  btnClose->setDefault(true);
  // Unchecking emits toggled, which hides the serial number controls through
  // ToggleReplaceSerialNumber; each update must ask for a new serial number again.
  replaceSerialAction->setChecked(false);
  newSerialEdit->clear();
  QApplication::restoreOverrideCursor();
  emit updateFinished(result);
}

void TfrmMain::ToggleReplaceSerialNumber(bool on) {
  // The label and field keep their room when hidden, so showing them does not resize the window.
  newSerialLabel->setVisible(on);
  newSerialEdit->setVisible(on);
  if (on) newSerialEdit->setFocus();
}

void TfrmMain::ShowEraseWarning() {
  timerEraseWarn.stop();
  const QString name = Q(sequence_->TargetName());
  TellUser("WARNING: The " + windowTitle() + " will erase all measurement data\n stored in your " +
               name + ".\n\n Please download any data you want to save before continuing.",
           "Data Erase Warning", TellKind::kWarning);
  // The quiet version check runs only after the user has dismissed the warning.
  tWebCheck.start();
}

void TfrmMain::ShowConstructionError() {
  timerConstructorErrors.stop();
  TellUser(Q(AppCore::ConstructionErrorText(core_->ConstructionError())),
           "Application Launch Error", TellKind::kError);
  // The window closes straight after the error, through closeEvent, which saves the settings.
  close();
}

void TfrmMain::RunQuietVersionCheck() {
  tWebCheck.stop();
  CheckForNewerVersion(true);
}

void TfrmMain::CheckForNewerVersion(bool quiet) {
  // Before StartUp there is no sequence and so no version to compare; the request is ignored.
  if (!sequence_) return;
  // The result only matters to the user, who has been told.
  frmWeb->CheckVersion(sequence_->TargetVersion(), Q(versionFinderPath_), quiet,
                       Q(sequence_->Caption()));
}

void TfrmMain::SendFeedback() {
  if (!core_) return;
  FeedbackTexts texts;
  texts.productName = windowTitle();
  texts.softwareVersion = firmwareLabel->text();
  texts.defaultRecipient = webConfig_.supportEmail;
  // The core's log file is the first attachment, so feedback carries what the updater did.
  texts.attachments[0] = Q(core_->LogPath());
  texts.startFolder = QCoreApplication::applicationDirPath();
  frmWeb->OpenFeedback(texts, &core_->Log(), windowTitle());
}

void TfrmMain::TellUser(const QString& text, const QString& title, TellKind kind) {
  boxes_->Tell(this, title, text, kind);
  // Everything told to the user is also logged, except before the core exists, when a null log is
  // passed.
  LogToldUser(core_ ? &core_->Log() : nullptr, text.toStdString());
}

void TfrmMain::TellDontQuit() {
  const QString name = Q(sequence_->TargetName());
  boxes_->Tell(this, "Don't Quit Now!",
               "The " + windowTitle() + " is updating your " + name + "!\n" +
                   "This process should NOT be interrupted.\n\n" + "Your " + name +
                   " may be unusable or have missing settings\n" +
                   "until you complete the firmware update process.\n\n" +
                   "Click OK to continue updating your" + name + ".\n",
               TellKind::kWarning);
}

bool TfrmMain::ConfirmQuit() {
  if (updating_) {
    TellDontQuit();
    return false;
  }
  // Stopping is only reached when no update is running; close() then runs closeEvent, which checks
  // again and saves the settings.
  if (sequence_) sequence_->Stop();
  close();
  return true;
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  // Covers the title bar's close button, Close, Escape, Exit and the construction error path,
  // since all of them end here.
  if (updating_) {
    TellDontQuit();
    event->ignore();
    return;
  }
  if (sequence_) sequence_->Stop();
  SaveSettings();
  event->accept();
}

void TfrmMain::SessionEnding(QSessionManager& session) {
  // When no update is running, the session is allowed to end.
  if (!updating_) return;
  // Logging out now would cut the update short: the desktop is told no.
  if (session.allowsInteraction()) {
    TellDontQuit();
    session.release();
  }
  session.cancel();
}

void TfrmMain::SaveSettings() {
  // Without a core, StartUp never ran, so there are no chosen values to save.
  if (!core_) return;
  remembered_.findAllComms = findAllPortsAction->isChecked();
  remembered_.verboseLog = verboseLogAction->isChecked();
  // The port saved is the port in use, not the item the box happens to show.
  remembered_.commPort = commPortName_;
  WriteRememberedSettings(remembered_);
}

QString TfrmMain::HelpText() const {
  const QString name = Q(sequence_->TargetName());
  const QString caption = windowTitle();
  QString text = "The " + caption + " replaces the firmware that operates your " + name + ".\n";
  text += "Following the simple steps will help ensure a successful update.\n\n";
  // The erase paragraph appears only for instrument types that carry the erase warning, matching
  // StartUp.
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
  text += "If you have trouble with this " + name + " Firmware Updater, Please contact KALDO or\n" +
          "an authorized KALDO Group Distributor for help:\n\n";
  // The mail and web lines come from the loaded web configuration; the web address is the site
  // host prefixed with https.
  text += QString(kMakerAddress) + "\n" + "Telephone: " + kMakerTelephone + "\n" +
          "Fax: " + kMakerFax + "\n" + "Mail: " + webConfig_.supportEmail + "\n" + "Web: https://" +
          webConfig_.siteHost;
  return text;
}

void TfrmMain::ShowHelp() {
  TellUser(HelpText(), "Help", TellKind::kPlain);
}

void TfrmMain::ShowAbout() {
  QString version = QStringLiteral(TARN_VERSION_STRING);
  // An empty build version string is shown as "Unknown".
  if (version.isEmpty()) version = "Unknown";
  QString text = QString("Firmware Updater for Linux\n\n") + "TarnBSL Engine version " + version +
                 "\nCommunication Protocol version " + "1.8.1" + "\n\n" + kAboutClosingLine;
  TellUser(text, "About " + Q(AppCore::TargetName()) + " Firmware Updater", TellKind::kInformation);
}

bool TfrmMain::OpenFirmwareFile(const QString& path) {
  // The running update is sending the image in use.
  if (updating_) return false;
  UserMessage failure;
  // The tarn:: prefix calls the free function, not this member; a negative result means the file
  // was not loaded, and failure then holds the box's title and text.
  if (tarn::OpenFirmwareFile(core_->Loader(), path.toStdString(), windowTitle().toStdString(),
                             &failure) < 0) {
    TellUser(Q(failure.text), Q(failure.title), TellKind::kError);
    return false;
  }
  const FirmwareImage& image = core_->Loader().image;
  firmwareLabel->setText(QString::fromLatin1(image.label));
  // The sequence is given the new image, and the labels follow its target name.
  sequence_->SetTarget(image);
  SetTargetLabels(Q(sequence_->TargetName()));
  QApplication::beep();
  // A loaded file enables Start and the menu item even if they were disabled before.
  btnStart->setEnabled(true);
  updateFirmwareAction->setEnabled(true);
  return true;
}

void TfrmMain::DumpFirmwareImage(const QString& path) {
  UserMessage failure;
  // A negative result means the dump failed; it is reported as a warning.
  if (tarn::DumpFirmwareImage(core_->Loader(), path.toStdString(), &failure) < 0)
    TellUser(Q(failure.text), Q(failure.title), TellKind::kWarning);
}

// UpdateUi

void TfrmMain::SetStatus(const std::string& text) {
  // These UpdateUi methods are what the worker calls, since it was built with this window as its
  // UpdateUi.
  statusText->setText(Q(text));
  statusText->setVisible(true);
  // statusShown carries the text the label shows, after conversion.
  emit statusShown(statusText->text());
}

void TfrmMain::HideStatus() {
  statusText->setVisible(false);
}

void TfrmMain::SetProgress(int value) {
  progressBar->setValue(value);
}

void TfrmMain::SetConnectLabel(const std::string& text) {
  lblConnect->setText(Q(text));
}

bool TfrmMain::AskOkCancel(const std::string& title, const std::string& text) {
  // The answer is passed back unchanged: true for OK.
  return boxes_->AskOkCancel(this, Q(title), Q(text));
}

int TfrmMain::AskChoice(const std::string& title, const std::string& text,
                        const std::vector<std::string>& items) {
  QStringList choices;
  for (const std::string& item : items) choices << Q(item);
  // Returns what MessageBoxes::AskChoice returns for the list of items built here.
  return boxes_->AskChoice(this, Q(title), Q(text), choices);
}

void TfrmMain::ShowError(const std::string& title, const std::string& text) {
  TellUser(Q(text), Q(title), TellKind::kError);
}

void TfrmMain::ShowCalibrationNotice(int type) {
  std::string title, text;
  // A notice is shown only when CalibrationNotice returns true for this type; the manuals address
  // from the web configuration is passed in for the text.
  if (CalibrationNotice(type, webConfig_.manualsAddress.toStdString(), &title, &text))
    TellUser(Q(text), Q(title), TellKind::kWarning);
}

void TfrmMain::Beep() {
  QApplication::beep();
}

}  // namespace tarn
