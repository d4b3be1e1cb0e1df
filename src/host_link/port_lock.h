// Holding a serial port for a whole update, across the reboot wait and every reconnection, so
// that no second updater (nor another serial program that honours UUCP lock files) talks to the
// instrument in between. The lock is the UUCP lock file "LCK..<tty>" in the lock folder, holding
// the owner's process number; while held it is also locked with flock(), so two holders inside
// one process exclude each other as two processes do. On Windows the port's exclusive open keeps
// other programs out already; between opens a named mutex per port keeps a second updater out.
#pragma once

#include <cstdint>
#include <string>

namespace tarn {

// The folder lock files go to: /run/lock unless changed (tests use a folder of their own).
void SetPortLockFolder(const std::string& folder);
std::string PortLockFolder();
// Where lock files go unless changed, on this system.
std::string DefaultPortLockFolder();

// The lock file's name for a port given as a device path or a bare name under /dev: the
// device's own name after following symbolic links, with '/' below /dev written as '_'
// ("/dev/pts/3" locks as "LCK..pts_3").
std::string PortLockName(const std::string& port);

class PortLock {
 public:
  PortLock() = default;
  ~PortLock() { Release(); }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // 1 when the port is now held by this object (also when the lock folder cannot be written:
  // then nothing else can be locked out either, and the update goes on as before locks existed),
  // kPortBusy when another updater or a live process holds it.
  int Acquire(const std::string& port);
  void Release();
  bool Held() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }

 private:
  std::intptr_t fd_ = -1;  // the lock file's descriptor; on Windows, the mutex's handle
  std::string path_;
};

}  // namespace tarn
