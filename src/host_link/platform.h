// The few calls where POSIX and Windows differ, below everything that touches files, time or
// processes: platform_posix.cpp and platform_win32.cpp implement them, and no other file needs a
// platform test of its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace tarn {

// open() for the program's own files in a folder others may write to: never through a symbolic
// link planted there, never inherited by a child process, binary on Windows. A descriptor or -1
// with errno set.
int OpenOwnFile(const std::string& path, int flags, int mode);

// open() read-only for a file the user named: never blocking on a FIFO, never making a terminal
// the controlling one, and (noFollow) never through a symbolic link.
int OpenInputFile(const std::string& path, bool noFollow);

// Creates and opens a new file named path + a unique suffix, readable by everyone; *path is
// updated to its name. A descriptor or -1 with errno set.
int CreateTempFile(std::string* path);

// Puts what was written to fd on disk: 0 or -1 with errno set.
int SyncFile(int fd);

// Renames from over to, replacing it in one step: 0 or -1 with errno set.
int ReplaceByRename(const std::string& from, const std::string& to);

// Makes a rename in the folder of path durable, where the system needs that (POSIX).
void SyncFolderOf(const std::string& path);

// Locks the whole open file fd (shared or exclusive), waiting for another holder when wait is
// set: 0, or -1 when another holder has it (or the lock failed). The lock goes with the
// descriptor.
int LockOpenFile(int fd, bool exclusive, bool wait = false);

// Whether fd is still the file named path (a holder may have removed and re-created it between
// an open and a lock). Where files have no identity to compare, it is taken as the same.
bool IsSameFile(int fd, const std::string& path);

// Whether the file system of folder can take no more files although bytes are free.
bool OutOfFileSlots(const std::string& folder);

// The folder where programs keep a user's files (the maker's folder goes below it): on Linux
// $XDG_DATA_HOME or ~/.local/share, on Windows the roaming application data folder. Empty when
// the system names none.
std::string UserDataBase();

// Sets an environment variable of this process (null value: removes it).
void SetEnvironment(const char* name, const char* value);

// The local and UTC broken-down times of t (thread-safe).
std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);

// The calendar time of a UTC broken-down time (the inverse of UtcTime).
std::time_t UtcCalendarTime(std::tm utc);

// Steady milliseconds from an arbitrary start.
uint64_t SteadyMs();

// Whether the process numbered pid still runs (also when it belongs to another user).
bool ProcessAlive(long pid);

// This process's number.
long ProcessId();

}  // namespace tarn
