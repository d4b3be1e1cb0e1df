// The main window on the offscreen platform: start-up in each mode, the menus and their
// shortcuts, the port box, TellUser and its log entry, the real message boxes, and whole updates
// of a simulated Hydrel 4 on their own thread, held at a chosen point while the user tries to
// quit, to change the update or to read a box. Every box of the window is answered by
// ScriptedBoxes; the settings store, the data folder and the port list live in temporary
// folders; version checks go to a local HTTP server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host_link/serial_backend.h"
#include "host_link/timing.h"
#include "sim/core/memory_backend.h"
#include "sim/core/pty_runner.h"
#include "sim/instrument/instrument_rig.h"
#include "test_support/test_support.h"
#include "test_support/web_test_support.h"
#include "web/feedback_window.h"
#include "web/web_config.h"
#include "window/main_window.h"
#include "window/update_worker.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::TempDir;

constexpr const char* kVersionFile = "/versionfinder/HydrelSeries4.txt";

// The server of every window: the Hydrel 4's version file says 2.14, the same as the built-in
// image, so the quiet check after start-up shows nothing.
std::atomic<int> gVersionRequests{0};

class WindowEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qt_ = std::make_unique<test::HeadlessQt>("test_window");

    server_.Http().Get(kVersionFile, [](const httplib::Request&, httplib::Response& res) {
      ++gVersionRequests;
      res.set_content("2.14\nhttp://www.example.com/hydrel4/\n", "text/plain");
    });
    server_.Http().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("Halvern", "text/html");
    });
    server_.Start();
    qputenv("TARNBSL_SERVER", server_.Url().toUtf8());
  }
  void TearDown() override {
    server_.Stop();
    qt_.reset();
  }

 private:
  std::unique_ptr<test::HeadlessQt> qt_;
  test::TestServer server_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

// What a box showed; kind -1 marks an OK/Cancel question, -2 a Yes/No question, -3 the text
// entry, -4 a choice from a list.
struct Shown {
  QString title;
  QString text;
  int kind;
};

// Answers the window's modal boxes and remembers them.
class ScriptedBoxes : public MessageBoxes {
 public:
  void Tell(QWidget*, const QString& title, const QString& text, TellKind kind) override {
    Record(title, text, static_cast<int>(kind));
    // A box the user leaves open for a while: its own event loop runs meanwhile.
    if (whileOpen) whileOpen(shown.back());
  }
  bool AskOkCancel(QWidget*, const QString& title, const QString& text) override {
    Record(title, text, -1);
    return Answer();
  }
  bool AskYesNo(QWidget*, const QString& title, const QString& text, TellKind) override {
    Record(title, text, -2);
    return Answer();
  }
  int AskChoice(QWidget*, const QString& title, const QString& label, const QStringList&) override {
    Record(title, label, -4);
    return choiceAnswer;
  }
  QString AskText(QWidget*, const QString& title, const QString& label, const QString&) override {
    Record(title, label, -3);
    return textAnswer;
  }
  QString ChooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override {
    ++openDialogs;
    return fileAnswer;
  }
  QString ChooseSaveFile(QWidget*, const QString&, const QString&) override { return fileAnswer; }
  bool OpenInBrowser(const QUrl& address) override {
    opened.push_back(address);
    return true;
  }

  std::vector<QString> Titles() const {
    std::vector<QString> titles;
    for (const Shown& box : shown) titles.push_back(box.title);
    return titles;
  }

  std::vector<Shown> shown;
  std::deque<bool> answers;  // OK/Yes or Cancel/No in order; Cancel when none is left
  QString textAnswer;
  QString fileAnswer;
  int choiceAnswer = -1;
  int openDialogs = 0;
  std::vector<QUrl> opened;
  std::function<void(const Shown&)> whileOpen;

 private:
  void Record(const QString& title, const QString& text, int kind) {
    shown.push_back({title, text, kind});
  }
  bool Answer() {
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// Runs the event loop until done() or the time is up.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QTest::qWait(10);
  }
  return true;
}

// Virtual time for an update on its own thread, which can hold the update at a chosen point: the
// first sleep for which holdWhen(ms) is true (asked on the update's thread, so it may look at
// the sequence) waits until Release(), or 20 s of real time at most.
class HoldingClock : public Clock {
 public:
  explicit HoldingClock(std::function<bool(uint32_t ms)> holdWhen = nullptr)
      : holdWhen_(std::move(holdWhen)) {}
  uint64_t NowMs() override { return now_; }
  void SleepMs(uint32_t ms) override {
    now_ += ms;
    std::unique_lock lock(mutex_);
    if (state_ != State::kRunning || !holdWhen_ || !holdWhen_(ms)) return;
    state_ = State::kHeld;
    released_.wait_for(lock, std::chrono::seconds(20), [this] { return state_ == State::kDone; });
    state_ = State::kDone;
  }
  bool Held() {
    std::lock_guard lock(mutex_);
    return state_ == State::kHeld;
  }
  // Runs the window's events until the update is held, and then until the window has caught up
  // with what the update showed before it.
  bool WaitUntilHeld() {
    const bool held = WaitFor([this] { return Held(); }, 20000);
    QTest::qWait(20);
    return held;
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      state_ = State::kDone;
    }
    released_.notify_all();
  }

 private:
  enum class State { kRunning, kHeld, kDone };
  std::atomic<uint64_t> now_{1'000'000};
  std::function<bool(uint32_t)> holdWhen_;
  std::mutex mutex_;
  std::condition_variable released_;
  State state_ = State::kRunning;
};

int Progress(TfrmMain& w) {
  return w.findChild<QProgressBar*>("progressBar")->value();
}

// Calls look(box) for the next modal dialog the window's thread shows, then closes it with
// accepted; a dialog that never comes is given up after 10 s.
template <typename Dialog>
void AnswerNextDialog(std::function<void(Dialog*)> look, bool accepted = true) {
  auto* poll = new QTimer;
  auto* waited = new QElapsedTimer;
  waited->start();
  QObject::connect(poll, &QTimer::timeout, [=] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (!dialog && waited->elapsed() < 10000) return;
    poll->stop();
    poll->deleteLater();
    delete waited;
    if (!dialog) return;
    look(dialog);
    if (accepted) {
      dialog->accept();
    } else {
      dialog->reject();
    }
  });
  poll->start(10);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings("Halvern Devices, Inc", "TarnBSL").clear();
    options_.dataFolder = data_.File("data");
    options_.portSources.sysfsRoot = sysfs_.path().string();
    options_.portSources.devRoot = "/dev";
    options_.portSources.lockDir.clear();
    options_.portSources.backend = &backend_;
  }
  void TearDown() override {
    window_.reset();
    SetDefaultSerialBackend(nullptr);
  }

  // A port /dev/<tty> for the port list, answering from the memory backend.
  void AddPort(const std::string& tty, sim::Device* device = nullptr) {
    fs::create_directories(sysfs_.path() / tty / "device");
    backend_.Attach("/dev/" + tty, device ? device : &idle_);
  }

  // A Hydrel 4 running 2.13 on /dev/ttyUSB0, the first port of the list, over the memory
  // backend (each call plugs in a fresh one).
  sim::InstrumentRig& PlugInHydrel4() {
    rigs_.push_back(std::make_unique<sim::InstrumentRig>(15, 213, 214));
    SetDefaultSerialBackend(&backend_);
    AddPort("ttyUSB0", &rigs_.back()->Port());
    return *rigs_.back();
  }

  // Opens the window as the program does with these arguments, and waits for the quiet version
  // check that ends its start-up.
  TfrmMain& Open(const QStringList& arguments = {}) {
    StartOptions parsed = ParseCommandLine(QStringList{"tarnbsl"} + arguments);
    options_.rep = parsed.rep;
    options_.factory = parsed.factory;
    const int requests = gVersionRequests;
    window_ = std::make_unique<TfrmMain>(options_, &boxes_);
    window_->show();
    EXPECT_TRUE(WaitFor([&] { return gVersionRequests > requests; }));
    return *window_;
  }

  QString Label(const char* name) { return window_->findChild<QLabel*>(name)->text(); }

  std::string Log() { return ReadFile(window_->core().LogPath()); }

  TempDir data_;
  TempDir sysfs_;
  sim::MemoryBackend backend_;
  sim::ScriptedDevice idle_;
  std::vector<std::unique_ptr<sim::InstrumentRig>> rigs_;
  StartOptions options_;
  ScriptedBoxes boxes_;
  std::unique_ptr<TfrmMain> window_;
};

TEST_F(WindowTest, StartsUpAsTheCommandLineSays) {
  struct Case {
    QStringList arguments;
    bool rep;
    bool factory;
  };
  const Case cases[] = {
      {{}, false, false},
      {{"-rep"}, true, false},
      {{"-factory"}, true, true},
      {{"-FACTORY", "-Rep", "rep"}, false, false},  // compared exactly: ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.join(' ').toStdString());
    boxes_.shown.clear();
    TfrmMain& w = Open(c.arguments);

    EXPECT_EQ(w.windowTitle(), "Hydrel 4 Firmware Updater");
    EXPECT_EQ(Label("introText"), "This utility updates Hydrel 4 firmware to");
    EXPECT_EQ(Label("firmwareLabel"), "HS4 2.14");
    EXPECT_EQ(Label("commLabel"), "Connect to Hydrel 4 with Comm Port");
    EXPECT_EQ(Label("lblConnect"), "Connect Hydrel 4 to computer comm port.");
    EXPECT_EQ(w.action("aboutAction")->text(), "About Hydrel 4 Firmware Updater");

    EXPECT_EQ(w.action("openFirmwareAction")->isEnabled(), c.rep);
    EXPECT_EQ(w.action("dontEraseDataAction")->isVisible(), c.factory);
    EXPECT_EQ(w.action("replaceSerialAction")->isVisible(), c.factory);
    EXPECT_FALSE(w.action("dumpFirmwareAction")->isVisible());
    EXPECT_TRUE(w.action("verboseLogAction")->isChecked());
    EXPECT_FALSE(w.action("verboseLogAction")->isEnabled());
    EXPECT_FALSE(w.statusLabel()->isVisible());
    EXPECT_FALSE(w.newSerialBox()->isVisible());
    EXPECT_EQ(Progress(w), 0);
    EXPECT_TRUE(w.startButton()->isDefault());

    // The customer is warned before the quiet check runs; a rep is not. The check found the
    // same version, so it said nothing.
    if (c.rep) {
      EXPECT_TRUE(boxes_.shown.empty());
    } else {
      ASSERT_EQ(boxes_.shown.size(), 1u);
      EXPECT_EQ(boxes_.shown[0].title, "Data Erase Warning");
      EXPECT_EQ(boxes_.shown[0].kind, static_cast<int>(TellKind::kWarning));
      EXPECT_EQ(boxes_.shown[0].text,
                "WARNING: The Hydrel 4 Firmware Updater will erase all measurement data\n stored "
                "in your Hydrel 4.\n\n Please download any data you want to save before "
                "continuing.");
    }
    window_.reset();
  }
}

TEST_F(WindowTest, MenusCarryTheirCaptionsAndShortcuts) {
  TfrmMain& w = Open();
  std::vector<QStringList> menus;
  for (QAction* menu : w.menuBar()->actions()) {
    QStringList items{menu->text()};
    for (QAction* item : menu->menu()->actions())
      items << (item->isSeparator() ? "-" : item->text() + "|" + item->shortcut().toString());
    menus.push_back(items);
  }
  const std::vector<QStringList> expected = {
      {"&File", "&Open Firmware File...|Ctrl+O", "&Update Firmware|Ctrl+F",
       "&Dump Firmware Image...|Ctrl+Alt+D", "Open Settings &Archive|", "-", "&Exit|Ctrl+Q"},
      {"&Settings", "&Verbose Error File|", "Force Find All &Comm Ports|", "&Don't Erase Data|",
       "&Replace Serial Number|"},
      {"&Help", "&Help|F1", "Send Feedback to KALDO...|", "Check for Newer Firmware Version|", "-",
       "About Hydrel 4 Firmware Updater|"},
  };
  EXPECT_EQ(menus, expected);

  // The hidden dump item still answers its shortcut.
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  boxes_.fileAnswer = QString::fromStdString(data_.File("dump.txt"));
  QTest::keyClick(&w, Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(ReadFile(data_.File("dump.txt")).substr(0, 1), "@");

  // F1: the help, with the erase warning of the Hydrel 4 and the configured support address.
  QTest::keyClick(&w, Qt::Key_F1);
  ASSERT_EQ(boxes_.shown.size(), 2u);  // the erase warning of start-up, then the help
  EXPECT_EQ(boxes_.shown[1].title, "Help");
  EXPECT_EQ(boxes_.shown[1].kind, static_cast<int>(TellKind::kPlain));
  EXPECT_NE(boxes_.shown[1].text.indexOf(
                "WARNING: Updating the firmware in your Hydrel 4 will erase any stored measurement "
                "data.\nPlease download any measurement data stored in yourHydrel 4 that you want "
                "to save.\n\n"),
            -1);
  EXPECT_TRUE(boxes_.shown[1].text.contains(BuiltInWebConfig().supportEmail));

  w.action("aboutAction")->trigger();
  EXPECT_EQ(boxes_.shown.back().title, "About Hydrel 4 Firmware Updater");
  EXPECT_TRUE(boxes_.shown.back().text.startsWith(
      QString("Firmware Updater for Linux\n\nTarnBSL Engine version ") + TARN_VERSION_STRING +
      "\nCommunication Protocol version 1.8.1\n\n"));

  // The check on demand speaks even when nothing is newer.
  const int requests = gVersionRequests;
  w.action("checkVersionAction")->trigger();
  EXPECT_EQ(gVersionRequests, requests + 1);
  EXPECT_EQ(boxes_.shown.back().title, "Version Finder");
  EXPECT_EQ(boxes_.shown.back().text,
            "You are using the latest version of Hydrel 4 Firmware Updater.");

  // Feedback: the server answers, so the feedback window opens (not modal).
  w.action("feedbackAction")->trigger();
  EXPECT_TRUE(w.feedbackWindow()->isVisible());
  EXPECT_EQ(boxes_.shown.back().title, "Version Finder");  // nothing more was shown
}

TEST_F(WindowTest, PortBoxSelectsTheRememberedPortByName) {
  struct Case {
    std::vector<std::string> ttys;
    QString remembered;
    int selected;
    std::string name;
  };
  const QString gone = QString::fromStdString(data_.File("ttyUSB7"));  // no such file
  const Case cases[] = {
      {{"ttyUSB0", "ttyUSB1", "ttyUSB2"}, "/dev/ttyUSB2", 2, "/dev/ttyUSB2"},
      {{"ttyUSB0", "ttyUSB1", "ttyUSB2"}, gone, 0, "/dev/ttyUSB0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remembered.toStdString());
    for (const std::string& tty : c.ttys) AddPort(tty);
    QSettings("Halvern Devices, Inc", "TarnBSL").setValue("CommPort", c.remembered);
    TfrmMain& w = Open({"-rep"});
    QComboBox* box = w.commPortBox();
    ASSERT_EQ(box->count(), 4);  // the three ports and "Other port..."
    EXPECT_EQ(box->itemText(1), "/dev/ttyUSB1 Communications Port");
    EXPECT_EQ(box->itemText(3), "Other port...");
    EXPECT_EQ(box->currentIndex(), c.selected);
    EXPECT_EQ(w.commPortName(), c.name);
    EXPECT_TRUE(w.startButton()->isEnabled());

    // Opening the list enumerates again and keeps the choice.
    box->showPopup();
    box->hidePopup();
    EXPECT_EQ(box->count(), 4);
    EXPECT_EQ(box->currentIndex(), c.selected);
    window_.reset();
  }
}

TEST_F(WindowTest, ATypedPortIsRememberedAndComesBackSelectedAfterARestart) {
  TfrmMain& w = Open({"-rep"});
  QComboBox* box = w.commPortBox();
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->itemText(0), "No Comm Ports Found");
  EXPECT_FALSE(w.startButton()->isEnabled());
  EXPECT_EQ(w.commPortName(), "");

  // "Other port...": the simulator's pseudo-terminal, say.
  const std::string typed = data_.File("hydrel4");
  test::WriteFile(typed, "");
  boxes_.textAnswer = QString::fromStdString(typed);
  box->setCurrentIndex(1);
  emit box->activated(1);
  EXPECT_EQ(boxes_.shown.back().title, "Other Comm Port");
  EXPECT_EQ(box->currentText().toStdString(), typed);
  EXPECT_EQ(w.commPortName(), typed);
  EXPECT_TRUE(w.startButton()->isEnabled());
  w.action("findAllPortsAction")->setChecked(true);

  // Idle, File > Exit closes the window, which writes the settings.
  w.action("exitAction")->trigger();
  EXPECT_FALSE(w.isVisible());
  QSettings store("Halvern Devices, Inc", "TarnBSL");
  EXPECT_EQ(store.value("CommPort").toString().toStdString(), typed);
  EXPECT_TRUE(store.value("FindAllComms").toBool());
  EXPECT_TRUE(store.value("VerboseLog").toBool());

  // The next start offers and selects it again, before "Other port...".
  {
    TfrmMain& again = Open({"-rep"});
    QComboBox* list = again.commPortBox();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->currentIndex(), 0);
    EXPECT_EQ(list->currentText().toStdString(), typed);
    EXPECT_EQ(again.commPortName(), typed);
    EXPECT_TRUE(again.startButton()->isEnabled());
    again.close();
  }

  // Once it is gone (the simulator stopped), it is not offered any more.
  fs::remove(typed);
  TfrmMain& later = Open({"-rep"});
  EXPECT_EQ(later.commPortBox()->itemText(0), "No Comm Ports Found");
  EXPECT_EQ(later.commPortName(), "");
}

TEST_F(WindowTest, TellUserShowsEachKindAndLogsTheText) {
  TfrmMain& w = Open({"-rep"});
  const TellKind kinds[] = {TellKind::kWarning, TellKind::kError, TellKind::kInformation,
                            TellKind::kConfirmation, TellKind::kPlain};
  for (TellKind kind : kinds) {
    w.TellUser(QString("Message of kind %1").arg(static_cast<int>(kind)), "Title", kind);
    EXPECT_EQ(boxes_.shown.back().kind, static_cast<int>(kind));
    EXPECT_NE(
        Log().find("ErrorOK Told User:: Message of kind " + std::to_string(static_cast<int>(kind))),
        std::string::npos)
        << Log();
  }
}

// Mid-upload the user tries everything that could stop or change the update: quitting three ways,
// another firmware file (menu, shortcut and the call behind them), Start again, another port,
// the factory options. Each is disabled or refused; the update finishes with what it started
// with, and the window keeps its width when the final status appears.
TEST_F(WindowTest, NothingTheUserDoesStopsOrChangesARunningUpdate) {
  sim::InstrumentRig& rig = PlugInHydrel4();
  AddPort("ttyUSB1");
  TfrmMain* window = nullptr;
  HoldingClock clock([&](uint32_t) { return window->sequence().Progress() >= 50; });
  ScopedClock scoped(&clock);
  TfrmMain& w = Open({"-factory"});
  window = &w;
  ASSERT_EQ(w.commPortName(), "/dev/ttyUSB0");
  const int width = w.width();
  const std::string otherFirmware = data_.File("HS4 2-20.txt");
  fs::copy_file(TARNBSL_FIRMWARE_PATH, otherFirmware);
  boxes_.fileAnswer = QString::fromStdString(otherFirmware);
  boxes_.shown.clear();

  QSignalSpy finished(&w, &TfrmMain::updateFinished);
  QTest::mouseClick(w.startButton(), Qt::LeftButton);
  ASSERT_TRUE(clock.WaitUntilHeld());
  EXPECT_TRUE(w.updating());
  EXPECT_EQ(w.statusLabel()->text(), "Uploading new firmware code...");
  EXPECT_GE(Progress(w), 50);
  for (QWidget* control : std::initializer_list<QWidget*>{w.startButton(), w.closeButton(),
                                                          w.commPortBox(), w.newSerialBox()})
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  for (const char* name :
       {"openFirmwareAction", "updateFirmwareAction", "dontEraseDataAction", "replaceSerialAction"})
    EXPECT_FALSE(w.action(name)->isEnabled()) << name;

  // Quitting: the title-bar close button (or Alt+F4), File > Exit, and its shortcut.
  w.close();
  w.action("exitAction")->trigger();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_TRUE(w.isVisible());

  // Another file, another start, another port, the factory options.
  QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
  w.action("openFirmwareAction")->trigger();
  EXPECT_EQ(boxes_.openDialogs, 0);
  EXPECT_FALSE(w.OpenFirmwareFile(boxes_.fileAnswer));
  QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
  w.StartUpdate();
  emit w.commPortBox()->activated(1);
  w.action("replaceSerialAction")->trigger();
  w.action("dontEraseDataAction")->trigger();
  EXPECT_EQ(Label("firmwareLabel"), "HS4 2.14");
  EXPECT_EQ(w.commPortName(), "/dev/ttyUSB0");
  EXPECT_FALSE(w.action("replaceSerialAction")->isChecked());
  EXPECT_FALSE(w.action("dontEraseDataAction")->isChecked());

  clock.Release();
  ASSERT_TRUE(finished.wait(20000));
  EXPECT_EQ(finished.front().front().toInt(), 1);
  EXPECT_EQ(rig.instrument.Version(), 214);
  QTest::qWait(300);  // longer than the start timer: no second update follows
  EXPECT_EQ(finished.size(), 1);
  EXPECT_FALSE(w.updating());

  // Three refusals and nothing else: no error box, no calibration notice for a Hydrel 4.
  const std::vector<QString> refused(3, "Don't Quit Now!");
  EXPECT_EQ(boxes_.Titles(), refused);
  EXPECT_EQ(boxes_.shown[0].text,
            "The Hydrel 4 Firmware Updater is updating your Hydrel 4!\nThis process should NOT "
            "be interrupted.\n\nYour Hydrel 4 may be unusable or have missing settings\nuntil you "
            "complete the firmware update process.\n\nClick OK to continue updating yourHydrel "
            "4.\n");

  EXPECT_EQ(Progress(w), 100);
  EXPECT_TRUE(w.statusLabel()->isVisible());
  EXPECT_TRUE(w.statusLabel()->text().startsWith("Successfully updated firmware in "));
  EXPECT_EQ(w.width(), width);
  EXPECT_EQ(Label("lblConnect"), "You may disconnect your Hydrel 4 now.");
  EXPECT_TRUE(w.startButton()->isEnabled());
  EXPECT_TRUE(w.closeButton()->isEnabled());
  EXPECT_TRUE(w.closeButton()->isDefault());
  EXPECT_FALSE(w.startButton()->isDefault());
  EXPECT_TRUE(w.commPortBox()->isEnabled());
  for (const char* name :
       {"openFirmwareAction", "updateFirmwareAction", "dontEraseDataAction", "replaceSerialAction"})
    EXPECT_TRUE(w.action(name)->isEnabled()) << name;
  EXPECT_FALSE(fs::exists(w.sequence().SettingsFilePath()));
  EXPECT_NE(Log().find("Finished updating device in"), std::string::npos);

  // Idle, the file refused before is taken, and the close button of the title bar closes.
  EXPECT_TRUE(w.OpenFirmwareFile(boxes_.fileAnswer));
  EXPECT_EQ(Label("firmwareLabel"), "HS4 2.20");
  w.close();
  EXPECT_FALSE(w.isVisible());
}

// A box the user opens during an update and leaves open (the help, the about box, the answer of a
// version check) holds up nothing: the update goes on to its end while the box is open, and
// takes the same time as one left alone.
TEST_F(WindowTest, ABoxOpenDuringAnUpdateHoldsUpNothing) {
  struct Case {
    const char* name;
    const char* action;  // opens the box
    const char* title;
  };
  const Case cases[] = {
      {"no box", nullptr, nullptr},
      {"help", "helpAction", "Help"},
      {"about", "aboutAction", "About Hydrel 4 Firmware Updater"},
      {"version check", "checkVersionAction", "Version Finder"},
  };
  int aloneSeconds = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlugInHydrel4();
    // Held at the first long pause of the update, where the box is opened.
    HoldingClock clock([](uint32_t ms) { return ms >= 1000; });
    ScopedClock scoped(&clock);
    TfrmMain& w = Open({"-rep"});
    QSignalSpy finished(&w, &TfrmMain::updateFinished);
    bool finishedWhileOpen = false;
    boxes_.whileOpen = [&](const Shown& box) {
      if (!c.title || box.title != c.title) return;
      clock.Release();
      finishedWhileOpen = WaitFor([&] { return !finished.isEmpty(); }, 20000);
    };

    w.StartUpdate();
    ASSERT_TRUE(clock.WaitUntilHeld());
    if (c.action) {
      w.action(c.action)->trigger();
      EXPECT_TRUE(finishedWhileOpen);
    } else {
      clock.Release();
    }
    ASSERT_TRUE(WaitFor([&] { return !finished.isEmpty(); }, 20000));
    boxes_.whileOpen = nullptr;
    EXPECT_EQ(finished.front().front().toInt(), 1);
    if (aloneSeconds < 0) {
      aloneSeconds = w.sequence().ElapsedSeconds();
    } else {
      EXPECT_EQ(w.sequence().ElapsedSeconds(), aloneSeconds);
    }
    window_.reset();
  }
}

// The firmware went in but a setting did not come back: the final status says so, rather than
// a bare success; and the archive of saved settings opens from the File menu.
TEST_F(WindowTest, TheFinalStatusTellsAnUpdateWithoutItsSettings) {
  sim::InstrumentRig& hs4 = PlugInHydrel4();
  hs4.instrument.RefuseSet("config");
  HoldingClock clock([](uint32_t) { return false; });
  ScopedClock scoped(&clock);
  TfrmMain& w = Open();
  QSignalSpy finished(&w, &TfrmMain::updateFinished);
  w.StartUpdate();
  ASSERT_TRUE(WaitFor([&] { return !finished.isEmpty(); }, 20000));
  EXPECT_EQ(finished.front().front().toInt(), 1);
  EXPECT_TRUE(Label("statusText").startsWith("Updated firmware in "));
  EXPECT_TRUE(Label("statusText").endsWith(", but the settings were not restored."))
      << Label("statusText").toStdString();
  const std::vector<QString> titles = boxes_.Titles();
  EXPECT_EQ(std::count(titles.begin(), titles.end(), QString("Settings Error")), 1);

  w.action("openArchiveAction")->trigger();
  ASSERT_EQ(boxes_.opened.size(), 1u);
  const QString archive = boxes_.opened.front().toLocalFile();
  EXPECT_TRUE(archive.endsWith("/Settings archive"));
  EXPECT_EQ(QDir(archive).entryList({"Hydrel 4 SN*.settings.txt"}).size(), 1);
}

TEST_F(WindowTest, TheNewSerialNumberBoxShowsFifteenCharacters) {
  TfrmMain& w = Open({"-factory"});
  const int width = w.width();
  w.action("replaceSerialAction")->trigger();
  QLineEdit* box = w.newSerialBox();
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(box->maxLength(), 15);
  EXPECT_EQ(w.width(), width);

  // The room for text: inside the frame and the text margins, less the 2 pixels a line edit
  // keeps free on each side.
  QStyleOptionFrame frame;
  frame.initFrom(box);
  frame.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, box);
  const int room = box->style()
                       ->subElementRect(QStyle::SE_LineEditContents, &frame, box)
                       .marginsRemoved(box->textMargins())
                       .width() -
                   2 * 2;
  for (const char* serial : {"HS4-2024-000123", "000000000000000", "WWWWWWWWWWWWWWW"}) {
    box->setText(serial);
    EXPECT_EQ(box->text(), serial);
    EXPECT_LE(box->fontMetrics().horizontalAdvance(serial), room) << serial;
  }
}

// The real dialogs: a box's caption is exactly its title (the desktop adds nothing to it, as no
// application display name is set), and a message keeps its own line breaks however long its
// longest line is; a choice from a list gives the index of the item picked.
TEST_F(WindowTest, RealBoxesCarryTheirTitleAndKeepTheMessagesLines) {
  TfrmMain& w = Open({"-rep"});
  QtMessageBoxes real;
  struct Case {
    QString title;
    QString text;
  };
  const Case cases[] = {
      {"Missing Information", "Please fill in your name."},
      {"Connection Error",
       "The Hydrel 4 Firmware Updater is unable to connect to your unknown device\n on Comm Port "
       "\"ttyHS4 Bench Port\".\n\nPlease check your serial cable and Comm Port choice.\n\nPlease "
       "verify the device connected is a \"Hydrel 4\" and has a version of\nfirmware that "
       "supports updates."},
      {"Help", w.HelpText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    bool seen = false;
    QString caption;
    int unwrappedHeight = 0;
    int shownHeight = -1;
    AnswerNextDialog<QMessageBox>([&](QMessageBox* box) {
      seen = true;
      caption = box->windowHandle()->title();
      auto* label = box->findChild<QLabel*>("qt_msgbox_label");
      ASSERT_NE(label, nullptr);
      const QFontMetrics metrics(label->font());
      unwrappedHeight = metrics.boundingRect(QRect(0, 0, 100000, 100000), 0, c.text).height();
      shownHeight = metrics.boundingRect(label->contentsRect(), Qt::TextWordWrap, c.text).height();
    });
    real.Tell(&w, c.title, c.text, TellKind::kError);
    EXPECT_TRUE(seen);
    EXPECT_EQ(caption, c.title);
    EXPECT_EQ(shownHeight, unwrappedHeight);
  }
  EXPECT_EQ(QGuiApplication::applicationDisplayName().toStdString(),
            QCoreApplication::applicationName().toStdString());

  const QStringList ports{"/dev/ttyUSB0", "/dev/ttyUSB1"};
  AnswerNextDialog<QInputDialog>(
      [](QInputDialog* dialog) { dialog->setTextValue("/dev/ttyUSB1"); });
  EXPECT_EQ(real.AskChoice(&w, "Choose a Port", "Which port?", ports), 1);
  AnswerNextDialog<QInputDialog>([](QInputDialog*) {}, false);
  EXPECT_EQ(real.AskChoice(&w, "Choose a Port", "Which port?", ports), -1);
}

// The window's side of an UpdateWorker: notes each call and the thread it came on.
struct WindowSide : UpdateUi {
  void SetStatus(const std::string& text) override { Note("status " + text); }
  void HideStatus() override { Note("hide"); }
  void SetProgress(int value) override { Note("progress " + std::to_string(value)); }
  void SetConnectLabel(const std::string& text) override { Note("label " + text); }
  bool AskOkCancel(const std::string& title, const std::string&) override {
    Note("ask " + title);
    if (whileAsked) whileAsked();
    return true;
  }
  int AskChoice(const std::string& title, const std::string&,
                const std::vector<std::string>& items) override {
    Note("choose " + title);
    return static_cast<int>(items.size()) - 1;
  }
  void ShowError(const std::string& title, const std::string&) override { Note("error " + title); }
  void ShowCalibrationNotice(int type) override { Note("notice " + std::to_string(type)); }
  void Beep() override { Note("beep"); }
  void Pump() override { Note("pump"); }

  void Note(const std::string& call) {
    calls.push_back(call);
    if (std::this_thread::get_id() != windowThread) offThread.push_back(call);
  }
  std::thread::id windowThread = std::this_thread::get_id();
  std::vector<std::string> calls;
  std::vector<std::string> offThread;
  std::function<void()> whileAsked;
};

// Everything the update shows reaches the window on the window's thread, in order, a repeated
// progress value once; a question holds the update until it is answered.
TEST(UpdateWorkerTest, ShowsEverythingOnTheWindowsThreadAndWaitsOnlyForAnswers) {
  WindowSide window;
  UpdateWorker worker(window);
  std::atomic<bool> pastQuestion{false};
  bool heldWhileAsked = false;
  window.whileAsked = [&] {
    QTest::qWait(100);  // the user reads the question
    heldWhileAsked = !pastQuestion;
  };
  QSignalSpy finished(&worker, &UpdateWorker::finished);
  ASSERT_TRUE(worker.Start([&] {
    worker.SetStatus("Connecting...");
    worker.SetProgress(5);
    worker.SetProgress(5);
    worker.SetProgress(6);
    const bool ok = worker.AskOkCancel("Newer Firmware", "Load older firmware?");
    pastQuestion = true;
    const int choice = worker.AskChoice("Port", "Which one?", {"a", "b", "c"});
    worker.ShowError("Settings Error", "...");
    worker.ShowCalibrationNotice(7);
    worker.Pump();
    worker.HideStatus();
    worker.SetConnectLabel("You may disconnect your Hydrel 4 now.");
    worker.Beep();
    return ok && choice == 2 ? 1 : 0;
  }));
  EXPECT_TRUE(worker.Running());
  EXPECT_FALSE(worker.Start([] { return 0; }));  // one update at a time
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_EQ(finished.front().front().toInt(), 1);
  EXPECT_FALSE(worker.Running());
  EXPECT_TRUE(heldWhileAsked);
  const std::vector<std::string> expected = {"status Connecting...",
                                             "progress 5",
                                             "progress 6",
                                             "ask Newer Firmware",
                                             "choose Port",
                                             "error Settings Error",
                                             "notice 7",
                                             "hide",
                                             "label You may disconnect your Hydrel 4 now.",
                                             "beep"};
  EXPECT_EQ(window.calls, expected);
  EXPECT_TRUE(window.offThread.empty());
}

// A window that goes while the update asks a question answers Cancel, shows nothing more, and
// waits for the update's end rather than cutting it short.
TEST(UpdateWorkerTest, AWindowThatGoesAnswersCancelAndWaitsForTheEnd) {
  WindowSide window;
  std::atomic<bool> asking{false};
  std::atomic<int> answer{-1};
  std::atomic<bool> ended{false};
  {
    UpdateWorker worker(window);
    ASSERT_TRUE(worker.Start([&] {
      asking = true;
      answer = worker.AskOkCancel("Wrong Device", "Load anyway?") ? 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      worker.SetStatus("Restoring settings...");
      ended = true;
      return 1;
    }));
    // The window never gets round to the question: no events run before it goes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!asking && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(asking);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(answer, 0);
  QTest::qWait(20);
  EXPECT_TRUE(window.calls.empty());
}

// The way a user reaches the simulated instrument: "Other port..." with the pseudo-terminal that
// tarnbsl-sim prints, on real time. The line is timed as a real one (every byte 10 / baud s, the
// loader's erase and write times). Two whole updates run: one left alone, and one during which the
// Help box is held open for 20 s from the start of the upload. A 50 ms heartbeat timer on the
// window's thread measures how late the window ever gets round to its events (target: 60 ms),
// and the loader phase (from "Starting the firmware loader..." to "Restarting the Hydrel 4,
// please wait...") with the box open takes no longer than without (within 2 %, the noise of a
// shared machine). About 3 minutes: run with --gtest_also_run_disabled_tests (scripts/bench does).
TEST_F(WindowTest, DISABLED_StaysResponsiveThroughUpdatesOfTheSimulatorAtLineSpeed) {
  constexpr int kHeartbeatMs = 50;
  constexpr qint64 kMaxLateMs = 60;
  constexpr int kHelpOpenMs = 20000;
  constexpr double kMaxLoaderRatio = 1.02;
  struct Run {
    const char* name;
    bool help;
    qint64 maxLateMs = 0;
    int beats = 0;
    double loaderSeconds = 0;
  };
  Run runs[] = {{"alone", false}, {"with the Help box open for 20 s", true}};
  for (Run& run : runs) {
    SCOPED_TRACE(run.name);
    sim::InstrumentRig rig(15, 213, 214);
    rig.loader.SetDeviceTimes({.commandMs = 1, .eraseMs = 16, .writeMs = 12});
    sim::PtyRunner runner(&rig.Port());
    runner.SetLineTiming(true);
    ASSERT_EQ(runner.Start(), 0);
    TfrmMain& w = Open({"-rep"});
    boxes_.textAnswer = QString::fromStdString(runner.Path());
    QComboBox* box = w.commPortBox();
    box->setCurrentIndex(box->count() - 1);
    emit box->activated(box->count() - 1);
    ASSERT_EQ(w.commPortName(), runner.Path());

    QElapsedTimer sinceStart;
    qint64 loaderFrom = -1;
    qint64 loaderTo = -1;
    QObject::connect(&w, &TfrmMain::statusShown, &w, [&](const QString& text) {
      if (text == "Starting the firmware loader...") loaderFrom = sinceStart.elapsed();
      if (text.startsWith("Restarting the ")) loaderTo = sinceStart.elapsed();
      if (run.help && text == "Uploading new firmware code...")
        QTimer::singleShot(0, &w, [&w] { w.action("helpAction")->trigger(); });
    });
    bool helpShown = false;
    boxes_.whileOpen = [&](const Shown& shown) {
      if (shown.title != "Help") return;
      helpShown = true;
      QMessageBox help(QMessageBox::NoIcon, shown.title, shown.text, QMessageBox::Ok, &w);
      QTimer::singleShot(kHelpOpenMs, &help, &QDialog::accept);
      help.exec();
    };

    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(kHeartbeatMs);
    QElapsedTimer sinceBeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
      if (sinceBeat.isValid())
        run.maxLateMs = std::max(run.maxLateMs, sinceBeat.elapsed() - kHeartbeatMs);
      sinceBeat.start();
      ++run.beats;
    });
    QSignalSpy finished(&w, &TfrmMain::updateFinished);
    sinceStart.start();
    heartbeat.start();
    QTest::mouseClick(w.startButton(), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return !finished.isEmpty(); }, 240000));
    heartbeat.stop();
    boxes_.whileOpen = nullptr;

    EXPECT_EQ(finished.front().front().toInt(), 1);
    EXPECT_EQ(rig.instrument.Version(), 214);
    EXPECT_EQ(helpShown, run.help);
    ASSERT_GE(loaderFrom, 0);
    ASSERT_GT(loaderTo, loaderFrom);
    run.loaderSeconds = static_cast<double>(loaderTo - loaderFrom) / 1000.0;
    std::printf("Window heartbeat, %s: %d beats of %d ms, at most %lld ms late (target %lld ms)\n",
                run.name, run.beats, kHeartbeatMs, static_cast<long long>(run.maxLateMs),
                static_cast<long long>(kMaxLateMs));
    EXPECT_GT(run.beats, 100);
    EXPECT_LE(run.maxLateMs, kMaxLateMs);
    window_.reset();
    runner.Stop();
  }
  const double ratio = runs[1].loaderSeconds / runs[0].loaderSeconds;
  std::printf(
      "Loader phase in the window: %.2f s alone, %.2f s with the Help box open (ratio %.3f, "
      "target <= %.2f)\n",
      runs[0].loaderSeconds, runs[1].loaderSeconds, ratio, kMaxLoaderRatio);
  RecordProperty("heartbeat_max_late_ms",
                 static_cast<int>(std::max(runs[0].maxLateMs, runs[1].maxLateMs)));
  EXPECT_LE(ratio, kMaxLoaderRatio);
}

// The pictures of the README, rendered offscreen into the folder TARNBSL_PICTURES names: the
// window ready, in the middle of an update and done, the box that refuses to quit, and the
// feedback form. scripts/screenshots runs it.
TEST_F(WindowTest, DISABLED_RendersTheReadmePictures) {
  const QString folder = qEnvironmentVariable("TARNBSL_PICTURES");
  ASSERT_FALSE(folder.isEmpty());
  auto save = [&](QWidget* widget, const char* name) {
    EXPECT_TRUE(widget->grab().save(folder + "/" + name + ".png")) << name;
  };
  PlugInHydrel4();
  TfrmMain* window = nullptr;
  HoldingClock clock([&](uint32_t) { return window->sequence().Progress() >= 47; });
  ScopedClock scoped(&clock);
  TfrmMain& w = Open();
  window = &w;
  save(&w, "main-window-ready");

  QSignalSpy finished(&w, &TfrmMain::updateFinished);
  QTest::mouseClick(w.startButton(), Qt::LeftButton);
  ASSERT_TRUE(clock.WaitUntilHeld());
  save(&w, "main-window-updating");
  w.close();
  ASSERT_EQ(boxes_.shown.back().title, "Don't Quit Now!");
  QtMessageBoxes real;
  AnswerNextDialog<QMessageBox>([&](QMessageBox* box) { save(box, "dont-quit-box"); });
  real.Tell(&w, boxes_.shown.back().title, boxes_.shown.back().text, TellKind::kWarning);
  clock.Release();
  ASSERT_TRUE(finished.wait(20000));
  save(&w, "main-window-done");

  w.action("feedbackAction")->trigger();
  ASSERT_TRUE(w.feedbackWindow()->isVisible());
  QTest::qWait(50);
  save(w.feedbackWindow(), "feedback-form");
}

}  // namespace
}  // namespace tarn
