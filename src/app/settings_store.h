// Where the update keeps a customer's settings while the instrument's flash is replaced: one
// settings file per instrument in the data folder, named by its type and serial number, with an
// update journal beside it that records how far the update got; and an archive of every file
// ever saved, never overwritten.
//
// Between the erase and the restore the settings file is the only copy of the instrument's
// settings. The journal says so ("erased", "written"), and from then on the file is used only for
// the instrument it belongs to and is never overwritten or deleted by the update of another one.
// An updater claims the file it uses with a lock, so two updaters sharing one data folder never
// touch each other's files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarn {

// How far an update got, in the order it gets there.
enum class UpdateStage { kNone, kSaved, kErased, kWritten, kRestored };
const char* StageName(UpdateStage stage);

struct JournalEntry {
  UpdateStage stage = UpdateStage::kNone;
  int type = 0;
  std::string serial;
  uint32_t version = 0;  // of the firmware being loaded
  std::string savedUtc;  // when the settings were saved: "2026-12-12 22:30:05 UTC"
  std::string port;
};

struct SettingsFileInfo {
  std::string path;
  std::string serial;  // the file's "sn" value; empty when it holds none
  JournalEntry journal;
  // Named by type alone by an earlier version of this updater, with its ".erased" marker.
  bool legacyErased = false;

  // The flash was erased after this file was saved and its settings are not back yet: the file
  // is the instrument's only copy of them.
  bool OnlyCopy() const {
    return legacyErased ||
           (journal.stage >= UpdateStage::kErased && journal.stage < UpdateStage::kRestored);
  }
};

struct ArchiveEntry {
  std::string type;  // display name
  std::string serial;
  std::string savedUtc;
  std::string path;
};

class SettingsStore {
 public:
  explicit SettingsStore(std::string folder) : folder_(std::move(folder)) {}
  ~SettingsStore() { Release(); }
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  const std::string& Folder() const { return folder_; }

  // "<type> SN<serial>.settings.txt", or "<type>.settings.txt" without a serial number.
  // Characters a file name cannot hold are written as %XX, so two serial numbers never share a
  // name.
  std::string PathFor(int type, const std::string& serial) const;

  // 0 when the folder exists (it is created if missing), is a folder, takes a new file and has
  // room for settings; else a negated C error and the reason in words.
  int CheckFolder(std::string* reason) const;

  // What the folder holds for a settings file: its serial number and journal.
  SettingsFileInfo Inspect(const std::string& path) const;

  // The settings files of a type whose update got at least as far as the stage given but did not
  // restore them, and that no other updater is using now.
  std::vector<SettingsFileInfo> Unfinished(int type, UpdateStage from) const;

  // Claims a settings file for this run. False when another updater has claimed it. A store
  // holds one claim at a time; claiming another file lets the first go.
  bool Claim(const std::string& path);
  void Release();
  const std::string& Claimed() const { return claimed_; }

  // Records the stage reached beside the claimed file, atomically (a temporary file renamed into
  // place). 1, or a negated C error when it could not be written.
  int WriteJournal(const JournalEntry& entry);
  // Removes the claimed file's journal (and an earlier version's marker).
  void ClearJournal();
  // Removes the claimed file with its journal.
  void RemoveClaimed();

  // Keeps a copy of a saved settings file under "Settings archive/", named by type, serial
  // number and the UTC time, never over an existing file. The copy's path, or empty on failure.
  std::string Archive(const std::string& path, int type, const std::string& serial) const;
  static std::vector<ArchiveEntry> ListArchive(const std::string& folder);
  static std::string ArchiveFolder(const std::string& folder);

  // Replaces the write(2) journals are written with (tests make it fail); null restores it.
  using WriteFunction = long (*)(int fd, const void* bytes, size_t count);
  static void SetJournalWriter(WriteFunction writer);

 private:
  std::string folder_;
  std::string claimed_;
  int claimFd_ = -1;
};

// The current UTC time as "2026-12-12 22:30:05 UTC".
std::string UtcNowText();

// Reads a whole regular file without following a symbolic link; false when it cannot.
bool ReadSmallFile(const std::string& path, std::string* text);

}  // namespace tarn
