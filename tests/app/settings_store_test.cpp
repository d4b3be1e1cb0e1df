// The settings files of the data folder: names that never mix two instruments, the journal, the
// claims of concurrent updaters, the archive, and planted symbolic links never followed.
#include "app/settings_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host_link/error_log.h"
#include "instrument_protocol/settings_file.h"
#include "instrument_protocol/tarn_protocol.h"
#include "test_support/test_support.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// Each test gets an empty temporary folder and a store over it.
class SettingsStoreTest : public ::testing::Test {
 protected:
  // This writes a minimal settings file with its header and serial number, claims it through a
  // separate store, and journals it at the given stage with version 214. The later tests find and
  // claim these files through store after writer has gone out of scope.
  std::string Saved(int type, const std::string& serial, UpdateStage stage) {
    SettingsStore writer(dir.path().string());
    const std::string path = writer.PathFor(type, serial);
    test::WriteFile(path, std::string(kSettingsFileHeader) + "sn=\"" + serial + "\"\r\n");
    EXPECT_TRUE(writer.Claim(path));
    JournalEntry entry;
    entry.stage = stage;
    entry.type = type;
    entry.serial = serial;
    entry.version = 214;
    entry.savedUtc = "2026-12-12 10:00:00 UTC";
    EXPECT_EQ(writer.WriteJournal(entry), 1);
    return path;
  }

  test::TempDir dir;
  SettingsStore store{dir.path().string()};
};

// Without a serial number the "SN" part is left out. "../x" stays a plain file name inside the
// folder.
TEST_F(SettingsStoreTest, EachSerialNumberHasAFileOfItsOwn) {
  EXPECT_EQ(fs::path(store.PathFor(15, "15042")).filename(), "Hydrel 4 SN15042.settings.txt");
  EXPECT_EQ(fs::path(store.PathFor(15, "")).filename(), "Hydrel 4.settings.txt");
  // Characters a name cannot hold are spelled out, so "A/B" and "A_B" never share a file.
  EXPECT_EQ(fs::path(store.PathFor(15, "A/B")).filename(), "Hydrel 4 SNA%2FB.settings.txt");
  EXPECT_NE(store.PathFor(15, "A/B"), store.PathFor(15, "A_B"));
  EXPECT_EQ(fs::path(store.PathFor(15, "../x")).filename(), "Hydrel 4 SN..%2Fx.settings.txt");
}

// Under kErased, the erased and written files are found but the saved one is not. Under kSaved,
// all three are found. A file with no journal, and one of another type, are never returned. Only
// the erased file counts as the only copy of its settings.
TEST_F(SettingsStoreTest, OnlyUnfinishedFilesOfTheTypeAreFound) {
  const std::string erased = Saved(15, "A1", UpdateStage::kErased);
  const std::string written = Saved(15, "A2", UpdateStage::kWritten);
  const std::string saved = Saved(15, "A3", UpdateStage::kSaved);
  Saved(22, "T1", UpdateStage::kErased);  // "Hydrel 4 TDL": another type of the same prefix
  test::WriteFile(store.PathFor(15, "A4"), "no journal: a finished run's file");

  std::vector<std::string> found;
  for (const SettingsFileInfo& f : store.Unfinished(15, UpdateStage::kErased))
    found.push_back(f.path);
  EXPECT_EQ(found, (std::vector<std::string>{erased, written}));
  EXPECT_EQ(store.Unfinished(15, UpdateStage::kSaved).size(), 3u);
  EXPECT_TRUE(store.Inspect(erased).OnlyCopy());
  EXPECT_FALSE(store.Inspect(saved).OnlyCopy());
  EXPECT_EQ(store.Inspect(written).serial, "A2");
}

// A claim is exclusive between two stores over the same folder until the claiming store calls
// Release.
TEST_F(SettingsStoreTest, AFileClaimedByAnotherUpdaterIsNeitherFoundNorClaimed) {
  const std::string path = Saved(15, "A1", UpdateStage::kErased);
  SettingsStore other(dir.path().string());
  ASSERT_TRUE(other.Claim(path));
  EXPECT_TRUE(store.Unfinished(15, UpdateStage::kErased).empty());
  EXPECT_FALSE(store.Claim(path));
  other.Release();
  EXPECT_EQ(store.Unfinished(15, UpdateStage::kErased).size(), 1u);
  EXPECT_TRUE(store.Claim(path));
}

// Archiving the same settings twice gives two distinct files. ListArchive reports the type's name
// and the serial number unescaped, "S/1" rather than "S%2F1", with a saved time in the
// fixed-length UTC form.
TEST_F(SettingsStoreTest, TheArchiveNeverOverwritesAndListsWhatItHolds) {
  const std::string path = store.PathFor(15, "S/1");
  test::WriteFile(path, "first");
  const std::string one = store.Archive(path, 15, "S/1");
  test::WriteFile(path, "second");
  const std::string two = store.Archive(path, 15, "S/1");
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(two.empty());
  EXPECT_NE(one, two);
  EXPECT_EQ(test::ReadFile(one), "first");
  EXPECT_EQ(test::ReadFile(two), "second");

  std::vector<ArchiveEntry> list = SettingsStore::ListArchive(dir.path().string());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].type, "Hydrel 4");
  EXPECT_EQ(list[0].serial, "S/1");
  EXPECT_EQ(list[0].savedUtc.size(), std::string("2026-12-12 10:00:00 UTC").size());
}

// The journal, a linked settings file and the diagnostic log are each planted as symbolic links.
// The target file must still read "keep" afterwards.
TEST_F(SettingsStoreTest, PlantedLinksAreNeverFollowed) {
  const std::string precious = dir.File("precious");
  test::WriteFile(precious, "keep");
  const std::string path = store.PathFor(15, "A1");
  test::WriteFile(path, std::string(kSettingsFileHeader) + "type=\"HS4\"\r\n");
  fs::create_symlink(precious, path + ".journal");
  ASSERT_TRUE(store.Claim(path));
  JournalEntry entry;
  entry.stage = UpdateStage::kErased;
  EXPECT_EQ(store.WriteJournal(entry), 1);  // replaces the link, leaves its target alone
  EXPECT_EQ(test::ReadFile(precious), "keep");
  EXPECT_FALSE(fs::is_symlink(path + ".journal"));

  // A settings file that is a link is not read.
  const std::string linked = dir.File("linked.settings.txt");
  fs::create_symlink(path, linked);
  TarnProtocol protocol(nullptr);
  protocol.type = kInstrumentHydrel4;
  EXPECT_EQ(ReadInfoFile(protocol, linked.c_str()), kSettingsFileReadError);

  // Nor is the diagnostic log written through one.
  const std::string log = dir.File("Hydrel 4 Firmware Updater.errors.txt");
  fs::create_symlink(precious, log);
  ErrorLog errors(log.c_str(), kLogVerbose, false);
  errors.WriteEntry(kLogFailures, "test", "entry");
  EXPECT_EQ(test::ReadFile(precious), "keep");
}

}  // namespace
}  // namespace tarn
