// The main window on the offscreen platform: start-up in each mode, the menus and their
// shortcuts, the port box, TellUser and its log entry, and a whole update of a simulated
// Hydrel 4 started with the Start button, with a quit attempt in the middle of it. Every box is
// answered by ScriptedBoxes; the settings store, the data folder and the port list live in
// temporary folders; version checks go to a local HTTP server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "core/memory_backend.h"
#include "core/pty_runner.h"
#include "host_link/serial_backend.h"
#include "host_link/timing.h"
#include "instrument/instrument_rig.h"
#include "support/test_support.h"
#include "web/feedback_window.h"
#include "web/web_config.h"
#include "web/web_test_support.h"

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

// What a box showed; kind -1 marks an OK/Cancel question, -2 a Yes/No question.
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
  }
  bool AskOkCancel(QWidget*, const QString& title, const QString& text) override {
    Record(title, text, -1);
    return Answer();
  }
  bool AskYesNo(QWidget*, const QString& title, const QString& text, TellKind) override {
    Record(title, text, -2);
    return Answer();
  }
  QString AskText(QWidget*, const QString& title, const QString& label, const QString&) override {
    Record(title, label, -3);
    return textAnswer;
  }
  QString ChooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override {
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
  std::vector<QUrl> opened;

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
    EXPECT_EQ(QApplication::applicationDisplayName(), "Hydrel 4 Updater");
    EXPECT_EQ(Label("userText1"), "This utility updates Hydrel 4 firmware to");
    EXPECT_EQ(Label("userText2"), "HS4 2.14");
    EXPECT_EQ(Label("commLabel"), "Connect to Hydrel 4 with Comm Port");
    EXPECT_EQ(Label("lblConnect"), "Connect Hydrel 4 to computer comm port.");
    EXPECT_EQ(w.action("About1")->text(), "About Hydrel 4 Firmware Updater");

    EXPECT_EQ(w.action("OpenFirmwareFile1")->isEnabled(), c.rep);
    EXPECT_EQ(w.action("DontEraseData1")->isVisible(), c.factory);
    EXPECT_EQ(w.action("ReplaceSerialNumber1")->isVisible(), c.factory);
    EXPECT_FALSE(w.action("DumpFirmwareImage1")->isVisible());
    EXPECT_TRUE(w.action("VerboseErrorFile1")->isChecked());
    EXPECT_FALSE(w.action("VerboseErrorFile1")->isEnabled());
    EXPECT_FALSE(w.statusLabel()->isVisible());
    EXPECT_FALSE(w.newSerialBox()->isVisible());
    EXPECT_EQ(w.progressBar()->value(), 0);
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
       "&Dump Firmware Image...|Ctrl+Alt+D", "-", "&Exit|Ctrl+Q"},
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

  w.action("About1")->trigger();
  EXPECT_EQ(boxes_.shown.back().title, "About Hydrel 4 Firmware Updater");
  EXPECT_TRUE(boxes_.shown.back().text.startsWith(
      QString("Firmware Updater for Linux\n\nTarnBSL Engine version ") + TARN_VERSION_STRING +
      "\nCommunication Protocol version 1.8.1\n\n"));

  // The check on demand speaks even when nothing is newer.
  const int requests = gVersionRequests;
  w.action("CheckVersion1")->trigger();
  EXPECT_EQ(gVersionRequests, requests + 1);
  EXPECT_EQ(boxes_.shown.back().title, "Version Finder");
  EXPECT_EQ(boxes_.shown.back().text,
            "You are using the latest version of Hydrel 4 Firmware Updater.");

  // Feedback: the server answers, so the feedback window opens (not modal).
  w.action("SendFeedback1")->trigger();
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
  const Case cases[] = {
      {{"ttyUSB0", "ttyUSB1", "ttyUSB2"}, "/dev/ttyUSB2", 2, "/dev/ttyUSB2"},
      {{"ttyUSB0", "ttyUSB1", "ttyUSB2"}, "/dev/ttyUSB7", 0, "/dev/ttyUSB0"},  // gone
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

TEST_F(WindowTest, WithoutPortsATypedPathCanBeUsedAndIsRememberedAtClose) {
  TfrmMain& w = Open({"-rep"});
  QComboBox* box = w.commPortBox();
  ASSERT_EQ(box->count(), 2);
  EXPECT_EQ(box->itemText(0), "No Comm Ports Found");
  EXPECT_FALSE(w.startButton()->isEnabled());
  EXPECT_EQ(w.commPortName(), "");

  // "Other port...": the simulator's pseudo-terminal, say.
  boxes_.textAnswer = "/dev/pts/77";
  box->setCurrentIndex(1);
  emit box->activated(1);
  EXPECT_EQ(boxes_.shown.back().title, "Other Comm Port");
  EXPECT_EQ(box->currentText(), "/dev/pts/77");
  EXPECT_EQ(w.commPortName(), "/dev/pts/77");
  EXPECT_TRUE(w.startButton()->isEnabled());
  w.action("ForceFindAllCommPorts1")->setChecked(true);

  // Idle, File > Exit closes the window, which writes the settings.
  w.action("Exit1")->trigger();
  EXPECT_FALSE(w.isVisible());
  QSettings store("Halvern Devices, Inc", "TarnBSL");
  EXPECT_EQ(store.value("CommPort").toString(), "/dev/pts/77");
  EXPECT_TRUE(store.value("FindAllComms").toBool());
  EXPECT_TRUE(store.value("VerboseLog").toBool());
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

TEST_F(WindowTest, UpdatesASimulatedHydrel4AndRefusesToQuitMeanwhile) {
  VirtualClock clock;
  ScopedClock scoped(&clock);
  SetDefaultSerialBackend(&backend_);
  sim::InstrumentRig rig(15, 213, 214);
  AddPort("ttyUSB0", &rig.Port());
  TfrmMain& w = Open();
  ASSERT_EQ(w.commPortName(), "/dev/ttyUSB0");

  // The window's own pump waits in real time; on virtual time the waits must move the clock.
  // The first wait (the restart of the instrument at the latest) tries to quit twice.
  struct DuringRun {
    bool seen = false;
    bool running = false;
    bool startEnabled = true;
    bool closeEnabled = true;
    bool portBoxEnabled = true;
    bool visibleAfterQuit = false;
  } during;
  SetPumpHook([&](uint32_t maxWaitMs) {
    if (!during.seen) {
      during.seen = true;
      during.running = w.running();
      during.startEnabled = w.startButton()->isEnabled();
      during.closeEnabled = w.closeButton()->isEnabled();
      during.portBoxEnabled = w.commPortBox()->isEnabled();
      w.close();                     // the title-bar close button, Alt+F4
      w.action("Exit1")->trigger();  // File > Exit
      during.visibleAfterQuit = w.isVisible();
    }
    QCoreApplication::processEvents();
    clock.Advance(maxWaitMs);
  });

  boxes_.shown.clear();
  QSignalSpy finished(&w, &TfrmMain::updateFinished);
  QTest::mouseClick(w.startButton(), Qt::LeftButton);
  EXPECT_FALSE(w.startButton()->isEnabled());
  EXPECT_FALSE(w.closeButton()->isEnabled());
  ASSERT_TRUE(finished.wait(60000));

  EXPECT_EQ(finished.front().front().toInt(), 1);
  EXPECT_EQ(rig.instrument.Version(), 214);
  EXPECT_TRUE(during.seen);
  EXPECT_TRUE(during.running);
  EXPECT_FALSE(during.startEnabled);
  EXPECT_FALSE(during.closeEnabled);
  EXPECT_FALSE(during.portBoxEnabled);
  EXPECT_TRUE(during.visibleAfterQuit);

  // Two refusals and nothing else: no error box, no calibration notice for a Hydrel 4.
  const std::vector<QString> refused(2, "Don't Quit Now!");
  EXPECT_EQ(boxes_.Titles(), refused);
  EXPECT_EQ(boxes_.shown[0].text,
            "The Hydrel 4 Firmware Updater is updating your Hydrel 4!\nThis process should NOT "
            "be interrupted.\n\nYour Hydrel 4 may be unusable or have missing settings\nuntil you "
            "complete the firmware update process.\n\nClick OK to continue updating yourHydrel "
            "4.\n");

  EXPECT_EQ(w.progressBar()->value(), 100);
  EXPECT_TRUE(w.statusLabel()->isVisible());
  EXPECT_TRUE(w.statusLabel()->text().startsWith("Successfully updated firmware in "));
  EXPECT_EQ(Label("lblConnect"), "You may disconnect your Hydrel 4 now.");
  EXPECT_TRUE(w.startButton()->isEnabled());
  EXPECT_TRUE(w.closeButton()->isEnabled());
  EXPECT_TRUE(w.closeButton()->isDefault());
  EXPECT_FALSE(w.startButton()->isDefault());
  EXPECT_TRUE(w.commPortBox()->isEnabled());
  EXPECT_TRUE(w.action("UpdateFirmware1")->isEnabled());
  EXPECT_FALSE(fs::exists(w.sequence().SettingsFilePath()));
  EXPECT_NE(Log().find("Finished updating device in"), std::string::npos);

  if (qEnvironmentVariableIsSet("TARNBSL_WINDOW_SHOT"))
    w.grab().save(qEnvironmentVariable("TARNBSL_WINDOW_SHOT"));

  // Idle again, the close button of the title bar closes the window.
  w.close();
  EXPECT_FALSE(w.isVisible());
}

// The way a user reaches the simulated instrument: "Other port..." with the pseudo-terminal that
// tarnbsl-sim prints, on real time and the window's own message pump. The line is timed as a
// real one (every byte 10 / baud s, the loader's erase and write times), and a 50 ms heartbeat
// timer measures how late the window ever gets round to its events during the whole update: at
// most 200 ms. Takes about 80 s: run with --gtest_also_run_disabled_tests (scripts/bench does).
TEST_F(WindowTest, DISABLED_UpdatesTheSimulatorOnATypedPseudoTerminal) {
  constexpr int kHeartbeatMs = 50;
  constexpr qint64 kMaxLateMs = 200;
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

  QTimer heartbeat;
  heartbeat.setTimerType(Qt::PreciseTimer);
  heartbeat.setInterval(kHeartbeatMs);
  QElapsedTimer sinceBeat;
  qint64 maxLateMs = 0;
  int beats = 0;
  QObject::connect(&heartbeat, &QTimer::timeout, [&] {
    if (sinceBeat.isValid()) maxLateMs = std::max(maxLateMs, sinceBeat.elapsed() - kHeartbeatMs);
    sinceBeat.start();
    ++beats;
  });
  QSignalSpy finished(&w, &TfrmMain::updateFinished);
  heartbeat.start();
  QTest::mouseClick(w.startButton(), Qt::LeftButton);
  ASSERT_TRUE(finished.wait(240000));
  heartbeat.stop();

  EXPECT_EQ(finished.front().front().toInt(), 1);
  EXPECT_EQ(rig.instrument.Version(), 214);
  EXPECT_EQ(boxes_.Titles(), std::vector<QString>{"Other Comm Port"});
  std::printf("Window heartbeat: %d beats of %d ms, at most %lld ms late (target %lld ms)\n", beats,
              kHeartbeatMs, static_cast<long long>(maxLateMs), static_cast<long long>(kMaxLateMs));
  RecordProperty("heartbeat_max_late_ms", static_cast<int>(maxLateMs));
  EXPECT_GT(beats, 100);
  EXPECT_LE(maxLateMs, kMaxLateMs);
  runner.Stop();
}

}  // namespace
}  // namespace tarn
