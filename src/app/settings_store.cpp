/*
 * Keeps the settings files saved from instruments during updates in one data folder. Next to each
 * file sit a journal of the update's stage and a lock file that claims the file for one updater.
 * Journals are written through a temporary file and a rename, and every write call passes through
 * a writer that tests can replace. Inspect and Unfinished read files and journals back to find
 * updates that stopped before the settings were restored. Claim must succeed before WriteJournal,
 * ClearJournal or RemoveClaimed act, and Release drops the lock. Archive copies a settings file
 * under a timestamped name, and ListArchive parses those names back.
 */
#include "app/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "host_link/platform.h"
#include "instrument_protocol/instrument_types.h"
#include "instrument_protocol/settings_file.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

// Names take the form "<type>[ SN<encoded serial>].settings.txt". The journal, lock and marker
// names add their suffix to that whole name.
constexpr char kSettingsSuffix[] = ".settings.txt";
constexpr char kJournalSuffix[] = ".journal";
constexpr char kClaimSuffix[] = ".lock";
constexpr char kLegacyMarkerSuffix[] = ".erased";  // an earlier version's "erased" marker
constexpr char kArchiveName[] = "Settings archive";
constexpr char kSerialPrefix[] = " SN";
// A settings file, its journal and a log entry or two: a folder with less than this free takes
// no update.
constexpr uint64_t kMinFreeBytes = 256 * 1024;
// Inspect ignores a journal larger than this.
constexpr size_t kMaxJournalBytes = 4096;

long PlainWrite(int fd, const void* bytes, size_t count) {
  return static_cast<long>(::write(fd, bytes, count));
}
// A test's replacement, set before the updates start and read by every update thread.
std::atomic<SettingsStore::WriteFunction> gWriter{nullptr};
// Every write in this file goes through here, so a writer installed with SetJournalWriter sees
// each one.
long Write(int fd, const void* bytes, size_t count) {
  SettingsStore::WriteFunction writer = gWriter.load();
  return writer != nullptr ? writer(fd, bytes, count) : PlainWrite(fd, bytes, count);
}

std::string TypeName(int type) {
  // Type 0 and any out-of-range type share "Unknown device", so their files share one name for
  // each serial.
  if (type <= 0 || type >= kInstrumentTypeCount) return "Unknown device";
  return InstrumentTypeTable[type].names->displayName;
}

bool NameSafe(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '+';
}

// Bytes outside letters, digits and "-_.+" become %XX in upper-case hex. For example, "A/1"
// becomes "A%2F1", so a serial can never add a path separator to a file name.
std::string EncodeSerial(const std::string& serial) {
  std::string out;
  for (unsigned char c : serial) {
    if (NameSafe(c)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Reverses EncodeSerial. A "%" not followed by two hex digits is kept as it is.
std::string DecodeSerial(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Returns 1 on success or a negative errno. Interrupted writes are retried and short writes
// continue from where they stopped. A write that returns 0 counts as -ENOSPC.
int WriteAllTo(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    long n = Write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? -errno : -ENOSPC;
    done += static_cast<size_t>(n);
  }
  return 1;
}

// Writes text to path through a temporary file renamed into place, so a reader finds either the
// old text or the new, never a part.
int WriteInPlaceOf(const std::string& path, const std::string& text) {
  std::string temp = path;
  int fd = CreateTempFile(&temp);
  if (fd < 0) return -errno;
  int r = WriteAllTo(fd, text);
  // The temporary file is synced before the rename, so the name never points at bytes not yet on
  // disk.
  if (r > 0 && SyncFile(fd) != 0) r = -errno;
  if (::close(fd) != 0 && r > 0) r = -errno;
  if (r > 0 && ReplaceByRename(temp, path) != 0) r = -errno;
  // On any failure the temporary file is removed and the old file at path stays as it was.
  if (r < 0) {
    ::unlink(temp.c_str());
    return r;
  }
  SyncFolderOf(path);
  return 1;
}

// Returns the value of the first line that starts with "key=", up to the line's end, or empty when
// there is none. For example, in "stage=flash erased\nsn=42\n" key "sn" gives "42". Because "=" is
// part of the match, "sn" never matches "snx=".
std::string Field(const std::string& text, const std::string& key) {
  const std::string start = key + "=";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, start.size(), start) == 0)
      return text.substr(at + start.size(), end - at - start.size());
    at = end + 1;
  }
  return {};
}

// A stage text matching none of the names leaves the entry's default stage. A missing or
// non-numeric type reads as 0.
JournalEntry ParseJournal(const std::string& text) {
  JournalEntry entry;
  const std::string stage = Field(text, "stage");
  for (UpdateStage s :
       {UpdateStage::kSaved, UpdateStage::kErased, UpdateStage::kWritten, UpdateStage::kRestored}) {
    if (stage == StageName(s)) entry.stage = s;
  }
  entry.type = std::atoi(Field(text, "type").c_str());
  entry.serial = Field(text, "sn");
  entry.version = static_cast<uint32_t>(std::strtoul(Field(text, "version").c_str(), nullptr, 10));
  entry.savedUtc = Field(text, "saved");
  entry.port = Field(text, "port");
  return entry;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// symlink_status makes a dangling symbolic link count as existing. A lookup error counts as
// absent.
bool Exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Another updater's claim on a settings file: its lock file is locked.
bool ClaimedElsewhere(const std::string& path) {
  // No lock file means no claim.
  int fd = OpenInputFile(path + kClaimSuffix, true);
  if (fd < 0) return false;
  // A failure to lock the file is read as the claim being held by someone else.
  bool held = LockOpenFile(fd, false) != 0;
  ::close(fd);
  return held;
}

}  // namespace

// These texts are written into journals and matched back by ParseJournal. Changing one makes
// existing journals at that stage unreadable.
const char* StageName(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::kSaved:
      return "settings saved";
    case UpdateStage::kErased:
      return "flash erased";
    case UpdateStage::kWritten:
      return "firmware written";
    case UpdateStage::kRestored:
      return "settings restored";
    default:
      return "none";
  }
}

std::string UtcNowText() {
  std::time_t now = std::time(nullptr);
  std::tm utc = UtcTime(now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

// Rejects anything that is not a regular file or is larger than kMaxSettingsFileBytes. A read that
// ends early still returns true, with the text cut to what was read.
bool ReadSmallFile(const std::string& path, std::string* text) {
  int fd = OpenInputFile(path, true);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > kMaxSettingsFileBytes) {
    ::close(fd);
    return false;
  }
  text->assign(static_cast<size_t>(info.st_size), '\0');
  size_t done = 0;
  while (done < text->size()) {
    ssize_t n = ::read(fd, text->data() + done, text->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  text->resize(done);
  return true;
}

// For example, an unknown type with serial "A/1" gives "<folder>/Unknown device
// SNA%2F1.settings.txt".
std::string SettingsStore::PathFor(int type, const std::string& serial) const {
  std::string name = TypeName(type);
  if (!serial.empty()) name += kSerialPrefix + EncodeSerial(serial);
  return (fs::path(folder_) / (name + kSettingsSuffix)).string();
}

// Creates the folder, then checks that it is a folder, that a temporary file can be written there,
// that there is enough free space and that there are file slots. Returns 0, or a negative errno
// with a reason for the user. The free-space check is skipped when the space query itself fails.
int SettingsStore::CheckFolder(std::string* reason) const {
  std::error_code error;
  fs::create_directories(folder_, error);
  struct stat info {};
  if (::stat(folder_.c_str(), &info) != 0) {
    int e = errno;
    *reason =
        "it could not be created (" + std::string(std::strerror(error ? error.value() : e)) + ")";
    return error ? -error.value() : -e;
  }
  if (!S_ISDIR(info.st_mode)) {
    *reason = "it is not a folder";
    return -ENOTDIR;
  }
  std::string probe = (fs::path(folder_) / ".write-test").string();
  int fd = CreateTempFile(&probe);
  if (fd < 0) {
    int e = errno;
    *reason = "no file can be written there (" + std::string(std::strerror(e)) + ")";
    return -e;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  const fs::space_info space = fs::space(folder_, error);
  if (!error && space.available < kMinFreeBytes) {
    *reason = "it is full";
    return -ENOSPC;
  }
  if (OutOfFileSlots(folder_)) {
    *reason = "it can take no more files";
    return -ENOSPC;
  }
  return 0;
}

// The serial comes from the file's own text, not from its name. The legacy marker counts only when
// the journal gives no stage.
SettingsFileInfo SettingsStore::Inspect(const std::string& path) const {
  SettingsFileInfo info;
  info.path = path;
  std::string text;
  if (ReadSmallFile(path, &text)) {
    char serial[64] = "";
    if (ReadTextKey(text.c_str(), "sn", serial, sizeof serial)) info.serial = serial;
  }
  if (!Exists(path)) return info;  // a journal left without its file protects nothing
  std::string journal;
  if (ReadSmallFile(path + kJournalSuffix, &journal) && journal.size() <= kMaxJournalBytes)
    info.journal = ParseJournal(journal);
  info.legacyErased =
      info.journal.stage == UpdateStage::kNone && Exists(path + kLegacyMarkerSuffix);
  return info;
}

// Collects this type's settings files whose journal stage is between from and kRestored, or that
// carry the legacy marker. Files claimed by another updater are skipped, but this store's own
// claim is kept. A journal naming another type is skipped, and type 0 is accepted. The result is
// sorted by path, so the order does not depend on the directory listing.
std::vector<SettingsFileInfo> SettingsStore::Unfinished(int type, UpdateStage from) const {
  std::vector<SettingsFileInfo> found;
  const std::string prefix = TypeName(type);
  std::error_code error;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!EndsWith(name, kSettingsSuffix) || name.rfind(prefix, 0) != 0) continue;
    // Only this type's own names: "<type>.settings.txt" or "<type> SN....settings.txt" (another
    // type's name may begin with this one's: "Hydrel 4" and "Hydrel 4 TDL").
    const std::string rest = name.substr(prefix.size());
    if (rest != kSettingsSuffix && rest.rfind(kSerialPrefix, 0) != 0) continue;
    const std::string path = (fs::path(folder_) / name).string();
    SettingsFileInfo info = Inspect(path);
    const bool unfinished = info.legacyErased || (info.journal.stage >= from &&
                                                  info.journal.stage < UpdateStage::kRestored &&
                                                  info.journal.stage != UpdateStage::kNone);
    if (!unfinished || (claimed_ != path && ClaimedElsewhere(path))) continue;
    if (info.journal.type != 0 && info.journal.type != type) continue;
    found.push_back(info);
  }
  std::sort(found.begin(), found.end(),
            [](const SettingsFileInfo& a, const SettingsFileInfo& b) { return a.path < b.path; });
  return found;
}

// Claiming the same path again succeeds at once. Claiming another path first releases the old
// claim.
bool SettingsStore::Claim(const std::string& path) {
  if (claimed_ == path) return true;
  Release();
  const std::string lock = path + kClaimSuffix;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = OpenOwnFile(lock, O_RDWR | O_CREAT, 0644);
    if (fd < 0) return false;
    if (LockOpenFile(fd, true) != 0) {
      ::close(fd);
      return false;
    }
    // A holder that releases removes the lock file's name while still holding the lock. If the
    // file was unlinked between the open and the lock, the lock is on an orphan, so the claim is
    // tried again, up to three times.
    if (!IsSameFile(fd, lock)) {
      ::close(fd);  // its holder removed it as we opened it
      continue;
    }
    claimFd_ = fd;
    claimed_ = path;
    return true;
  }
  return false;
}

// The name is unlinked before the descriptor is closed, so the lock is still held while the name
// disappears.
void SettingsStore::Release() {
  if (claimFd_ < 0) return;
  ::unlink((claimed_ + kClaimSuffix).c_str());
  ::close(claimFd_);
  claimFd_ = -1;
  claimed_.clear();
}

// Needs a claim and returns -EINVAL without one. The keys written here are the keys ParseJournal
// reads back.
int SettingsStore::WriteJournal(const JournalEntry& entry) {
  if (claimed_.empty()) return -EINVAL;
  std::string text = "stage=" + std::string(StageName(entry.stage)) + "\n" +
                     "type=" + std::to_string(entry.type) + "\n" + "sn=" + entry.serial + "\n" +
                     "version=" + std::to_string(entry.version) + "\n" + "saved=" + entry.savedUtc +
                     "\n" + "port=" + entry.port + "\n";
  return WriteInPlaceOf(claimed_ + kJournalSuffix, text);
}

// Also removes the legacy marker, so a finished update leaves neither kind of record.
void SettingsStore::ClearJournal() {
  if (claimed_.empty()) return;
  ::unlink((claimed_ + kJournalSuffix).c_str());
  ::unlink((claimed_ + kLegacyMarkerSuffix).c_str());
}

// Removes the journal first, then the settings file, then the lock.
void SettingsStore::RemoveClaimed() {
  if (claimed_.empty()) return;
  ClearJournal();
  ::unlink(claimed_.c_str());
  Release();
}

std::string SettingsStore::ArchiveFolder(const std::string& folder) {
  return (fs::path(folder) / kArchiveName).string();
}

// The stamp is a UTC time. If a name is already taken, "-2" to "-99" is appended. O_EXCL means an
// existing copy is never overwritten, even by another process. Returns the new path, or empty on
// any failure.
std::string SettingsStore::Archive(const std::string& path, int type,
                                   const std::string& serial) const {
  std::string text;
  if (!ReadSmallFile(path, &text)) return {};
  const std::string folder = ArchiveFolder(folder_);
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::time_t now = std::time(nullptr);
  std::tm utc = UtcTime(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M%SZ", &utc);
  std::string base = TypeName(type);
  if (!serial.empty()) base += kSerialPrefix + EncodeSerial(serial);
  base += std::string(" ") + stamp;
  for (int copy = 1; copy < 100; ++copy) {
    std::string name = base + (copy == 1 ? "" : "-" + std::to_string(copy)) + kSettingsSuffix;
    std::string target = (fs::path(folder) / name).string();
    int fd = OpenOwnFile(target, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return {};
    int r = WriteAllTo(fd, text);
    if (r > 0 && SyncFile(fd) != 0) r = -errno;
    if (::close(fd) != 0) r = -1;
    if (r < 0) {
      ::unlink(target.c_str());
      return {};
    }
    return target;
  }
  return {};
}

// Parses names of the form "<type>[ SN<serial>] <date> <HHMMSS>Z[-n]". For example, "103000Z-2"
// gives the time "10:30:00". Names that do not parse are skipped. Entries are sorted by saved
// time, then by path.
std::vector<ArchiveEntry> SettingsStore::ListArchive(const std::string& folder) {
  std::vector<ArchiveEntry> entries;
  const std::string archive = ArchiveFolder(folder);
  std::error_code error;
  for (fs::directory_iterator it(archive, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (!EndsWith(name, kSettingsSuffix)) continue;
    std::string stem = name.substr(0, name.size() - std::strlen(kSettingsSuffix));
    // "<type>[ SN<serial>] <YYYY-MM-DD> <HHMMSS>Z[-n]"
    size_t time = stem.rfind(' ');
    // The time field must be preceded by at least 11 characters, room for a date and the space
    // before it.
    if (time == std::string::npos || time < 11) continue;
    size_t date = stem.rfind(' ', time - 1);
    if (date == std::string::npos) continue;
    ArchiveEntry e;
    std::string hms = stem.substr(time + 1, 6);
    if (hms.size() < 6) continue;
    e.savedUtc = stem.substr(date + 1, time - date - 1) + " " + hms.substr(0, 2) + ":" +
                 hms.substr(2, 2) + ":" + hms.substr(4, 2) + " UTC";
    std::string who = stem.substr(0, date);
    size_t sn = who.rfind(kSerialPrefix);
    if (sn != std::string::npos) {
      e.type = who.substr(0, sn);
      e.serial = DecodeSerial(who.substr(sn + std::strlen(kSerialPrefix)));
    } else {
      e.type = who;
    }
    e.path = (fs::path(archive) / name).string();
    entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end(), [](const ArchiveEntry& a, const ArchiveEntry& b) {
    return a.savedUtc != b.savedUtc ? a.savedUtc < b.savedUtc : a.path < b.path;
  });
  return entries;
}

// The writer is process-wide: it applies to every store and every update thread. Null restores
// plain write().
void SettingsStore::SetJournalWriter(WriteFunction writer) {
  gWriter.store(writer);
}

}  // namespace tarn
