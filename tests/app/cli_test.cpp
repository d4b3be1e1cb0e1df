// tarnbsl-cli as scripts use it: its usage contract, its exit codes and its messages; and two
// real-time updates of tarnbsl-sim over a pseudo-terminal.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/settings_store.h"
#include "host_link/error_log.h"
#include "loader/host_bsl.h"
#include "test_support/test_support.h"

extern char** environ;

namespace tarn {
namespace {

using test::ReadFile;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct CliResult {
  int exitCode;
  std::string out;
  std::string err;
};

class CliTest : public ::testing::Test {
 protected:
  // Runs tarnbsl-cli with args (each quoted) and its data folder in the test's folder.
  CliResult Cli(const std::string& args, const std::string& environment = "") {
    std::string out = dir.File("out.txt"), err = dir.File("err.txt");
    std::string command = environment + " TARNBSL_DATA_DIR='" + dir.File("data") +
                          "' '" TARNBSL_CLI_PATH "' " + args + " > '" + out + "' 2> '" + err +
                          "' < /dev/null";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
  }

  // Starts tarnbsl-sim with its port linked at Port(); stopped with the test.
  void StartSim(std::vector<std::string> options) {
    std::vector<std::string> args = {TARNBSL_SIM_PATH, "--link", Port()};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string log = dir.File("sim.txt");
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_EQ(posix_spawn(&sim_, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 100 && !std::filesystem::exists(Port()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(Port())) << ReadFile(log);
  }
  void StopSim() {
    if (sim_ <= 0) return;
    kill(sim_, SIGTERM);
    int status = 0;
    waitpid(sim_, &status, 0);
    sim_ = 0;
  }
  void TearDown() override { StopSim(); }

  std::string Port() const { return dir.File("hs4"); }
  // A port no machine has, named for this test alone: the port lock is machine-wide, and tests
  // that run side by side on one name would hear "in use" from each other.
  std::string MissingPort() const {
    return "ttyTARNMISSING" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::string SettingsFile() const { return dir.File("data/Hydrel 4 SN15042.settings.txt"); }
  std::string Log() const {
    return ReadFile(dir.File("data/Hydrel 4 Firmware Updater.errors.txt"));
  }

  test::TempDir dir;
  pid_t sim_ = 0;
};

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  for (const char* args :
       {"", "update", "update --port", "frobnicate", "dump", "ports --bogus",
        "update --port ttyS0 --firmware 'HS4 2-14.txt'", "update --port ttyS0 --new-serial 123",
        "update --port ttyS0 --rep --keep-data", "update --port ttyS0 --rep --factory",
        "update --port ttyS0 --factory --new-serial 1234567890123456",
        // A carriage return would send the instrument a second command.
        "update --port ttyS0 --factory --new-serial \"$(printf '12\\r3')\""}) {
    CliResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 2) << args;
    EXPECT_TRUE(Contains(r.err, "usage:")) << args;
  }
}

// The problem line scripts and users see above the usage, one per kind of mistake.
TEST_F(CliTest, UsageErrorsNameTheProblem) {
  struct Case {
    const char* args;
    const char* problem;
  };
  for (const Case& c : {
           Case{"frobnicate", "unknown command frobnicate"},
           Case{"--bogus", "unknown command --bogus"},
           Case{"update --port", "--port needs a value"},
           Case{"update --yes --port", "--port needs a value"},
           Case{"update --port a --port b", "--port given twice"},
           Case{"update --port a --bogus", "unknown option --bogus"},
           Case{"update --port a --yes=false", "unknown option --yes=false"},
           Case{"update --port a stray", "unknown option stray"},
           Case{"update --port a ports", "unknown option ports"},
           Case{"update --yes", "--port is required"},
           Case{"update --port ''", "--port is required"},
           Case{"ports --all --data-dir", "--data-dir needs a value"},
           Case{"ports --port x", "unknown option --port"},
           Case{"dump", "--out is required"},
           Case{"check-version --all", "check-version takes no options"},
           Case{"settings-archive --all", "unknown option --all"},
           Case{"update --port ttyS0 --factory --settings-file ''", "--settings-file needs a file"},
       }) {
    CliResult r = Cli(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.args;
    EXPECT_EQ(r.err.rfind(std::string("tarnbsl-cli: ") + c.problem + "\nusage:\n", 0), 0u)
        << c.args << ": " << r.err;
  }
  // No arguments at all: the usage alone.
  CliResult bare = Cli("");
  EXPECT_EQ(bare.err.rfind("usage:\n", 0), 0u) << bare.err;
}

// A value is the next argument whatever it looks like, as it always was.
TEST_F(CliTest, AnOptionValueMayLookLikeAnOption) {
  CliResult r = Cli("update --port --yes");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_TRUE(Contains(r.err, "Comm Port \"/dev/--yes\" isn't available.")) << r.err;
}

TEST_F(CliTest, HelpAndVersion) {
  for (const char* args : {"--help", "-h", "help", "update --help"}) {
    CliResult r = Cli(args);
    EXPECT_EQ(r.exitCode, 0) << args;
    EXPECT_EQ(r.out.rfind("usage:\n  tarnbsl-cli update --port PORT", 0), 0u) << args << r.out;
    // Every option and exit status is explained.
    for (const char* part :
         {"--port PORT", "--firmware FILE", "--rep", "--factory", "--yes", "--new-serial SN",
          "--keep-data", "--data-dir DIR", "--settings-file FILE", "--out FILE", "--all",
          "--version", "\n  0  ", "\n  1  ", "\n  2  ", "\n  3  ", "TARNBSL_DATA_DIR",
          "TARNBSL_SERVER", "dialout"})
      EXPECT_TRUE(Contains(r.out, part)) << part;
    EXPECT_EQ(r.err, "");
  }
  CliResult v = Cli("--version");
  EXPECT_EQ(v.exitCode, 0);
  EXPECT_EQ(v.out, "tarnbsl-cli " TARN_VERSION_STRING " (built-in firmware HS4 2.14)\n");
}

TEST_F(CliTest, DumpWritesTheImageItHolds) {
  std::string dump = dir.File("dump.txt");
  CliResult r = Cli("dump --out '" + dump + "'");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The dump is the image's segment text in lines of eight words, then the vector table.
  HostBSL builtIn(nullptr);
  std::string text = ReadFile(dump);
  size_t vectors = text.find("\n@FFE0\n");
  ASSERT_NE(vectors, std::string::npos);
  std::string body = text.substr(0, vectors);
  std::erase(body, '\n');
  EXPECT_EQ(body, std::string(builtIn.image.text, builtIn.image.length));
  char table[200];
  const uint32_t* v = builtIn.image.vectors;
  std::snprintf(table, sizeof table,
                "%04X%04X%04X%04X%04X%04X%04X%04X\n%04X%04X%04X%04X%04X%04X%04X%04X\n", v[0], v[1],
                v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12], v[13], v[14],
                v[15]);
  EXPECT_EQ(text.substr(vectors + 7), table);
}

TEST_F(CliTest, ErrorBoxesGoToStandardErrorAndTheLog) {
  std::string bad = dir.File("HS4 2-99.txt");
  test::WriteFile(bad, "not firmware\n");
  CliResult r = Cli("dump --out '" + dir.File("x.txt") + "' --firmware '" + bad + "'");
  EXPECT_EQ(r.exitCode, 1);
  const std::string text =
      "The file \"HS4 2-99.txt\" is not a valid firmware file.\n"
      "Please choose a new firmware file to open.";
  EXPECT_TRUE(Contains(r.err, "File Error: " + text)) << r.err;
  EXPECT_TRUE(Contains(Log(), "ErrorOK Told User:: " + text));

  r = Cli("check-version", "TARNBSL_SERVER=http://127.0.0.1:1");
  EXPECT_EQ(r.exitCode, 1);
#if TARN_HAVE_QT
  EXPECT_EQ(r.err.rfind("Version Check Error: Error connecting to Halvern's version check", 0), 0u)
      << r.err;
#else
  EXPECT_EQ(r.err, "tarnbsl-cli: check-version is not in this build (it was built without Qt)\n");
#endif

  r = Cli("update --port " + MissingPort());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "Connection Error: Comm Port \"/dev/" + MissingPort() +
                                  "\" isn't available.\nPlease choose a new Comm Port to use."))
      << r.err;
}

// A log that cannot grow (a file-size limit here, a full disk alike) loses its entries; the update
// still runs to its end and tells the user, where SIGXFSZ used to end it silently (exit 153).
TEST_F(CliTest, ALogThatCannotGrowDoesNotStopTheUpdate) {
  std::filesystem::create_directories(dir.File("data"));
  const std::string full(2048, 'x');  // past the 1024-byte limit below
  test::WriteFile(dir.File("data/Hydrel 4 Firmware Updater.errors.txt"), full);
  CliResult r = Cli("update --port " + MissingPort(), "ulimit -f 2;");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err, "Connection Error: Comm Port \"/dev/" + MissingPort() + "\" isn't "))
      << r.err;
  EXPECT_EQ(Log(), full);
}

TEST_F(CliTest, FirmwareFileTooLargeIsSaidSo) {
  // Sparse: the size is all that is looked at.
  std::string huge = dir.File("HS4 2-99.txt");
  test::WriteFile(huge, "@");
  ASSERT_EQ(truncate(huge.c_str(), static_cast<off_t>(kMaxFirmwareFileBytes) + 1), 0);
  CliResult r = Cli("dump --out '" + dir.File("x.txt") + "' --firmware '" + huge + "'");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(Contains(r.err,
                       "File Error: The file \"HS4 2-99.txt\" is too large to be a firmware "
                       "file.\nPlease choose a new firmware file to open."))
      << r.err;
}

// Real time: the instrument's reboot wait alone is 14 seconds.
TEST_F(CliTest, UpdatesTheSimulatedInstrument) {
  StartSim({});
  CliResult r = Cli("update --port '" + Port() + "'");
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "Successfully updated firmware in ")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  EXPECT_FALSE(Contains(r.out, "Settings file: ")) << "named only while it exists";
  const std::vector<ArchiveEntry> archive = SettingsStore::ListArchive(dir.File("data"));
  ASSERT_EQ(archive.size(), 1u);
  EXPECT_TRUE(Contains(r.out, "Settings archived as: " + archive[0].path)) << r.out;
  EXPECT_TRUE(Contains(Log(), "Finished updating device in "));
}

TEST_F(CliTest, CablePulledMidUploadThenASecondRunCompletes) {
  StartSim({"--stop-after-blocks", "60"});
  CliResult first = Cli("update --port '" + Port() + "'");
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_TRUE(Contains(first.err, "Firmware Upload Error: ")) << first.err;
  ASSERT_TRUE(std::filesystem::exists(SettingsFile())) << "kept for the next run";
  EXPECT_TRUE(Contains(first.out, "Settings file: " + SettingsFile())) << first.out;
  const std::string saved = ReadFile(SettingsFile());

  // The cable is back in: the same instrument, still in its loader.
  kill(sim_, SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CliResult second = Cli("update --port '" + Port() + "'");
  EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
  EXPECT_FALSE(Contains(second.out, "Saving settings"));
  EXPECT_TRUE(Contains(second.out, "Restoring settings..."));
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  EXPECT_TRUE(Contains(saved, "sn=\"15042\"")) << saved;

  CliResult archive = Cli("settings-archive");
  EXPECT_EQ(archive.exitCode, 0);
  EXPECT_TRUE(Contains(archive.out, "Hydrel 4\t15042\t")) << archive.out;
}

// A loader left running with no settings file for it: updated, but without the settings.
TEST_F(CliTest, UpdatedWithoutTheSettingsExitsWithThree) {
  StartSim({"--in-loader"});
  CliResult r = Cli("update --port '" + Port() + "'");
  EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "the firmware was updated, but the settings were not restored"))
      << r.err;
  EXPECT_TRUE(Contains(r.out, "but the settings were not restored.")) << r.out;
}

}  // namespace
}  // namespace tarn
