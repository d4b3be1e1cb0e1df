// The port lock on Windows. The serial port's own open is exclusive, so no lock file is needed to
// keep other programs out while it is open; what remains is the time between opens (the reboot
// wait, reconnections), in which a second updater must not take the port. A named mutex per port
// covers that: whoever creates it holds the port, and it goes with the last handle, so a crashed
// holder leaves nothing stale behind. The name is per session ("Local\"): a port opened in
// another user's session still shows as busy through the exclusive open.
#include <windows.h>

#include <cstdint>

#include "host_link/port_lock.h"
#include "host_link/result_codes.h"

namespace tarn {
namespace {

constexpr char kMutexPrefix[] = "Local\\TarnBSL.";

}  // namespace

// Windows locks are named objects, not files: the folder is kept only so that callers set it alike
// on every system.
std::string DefaultPortLockFolder() {
  return {};
}

// "COM5" and "\\.\COM5" name one port: both lock as "LCK..COM5", upper case, as Windows ignores
// the case of device names.
std::string PortLockName(const std::string& port) {
  std::string name =
      port.substr(port.find_last_of("\\/") == std::string::npos ? 0 : port.find_last_of("\\/") + 1);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return "LCK.." + name;
}

int PortLock::Acquire(const std::string& port) {
  Release();
  const std::string name = kMutexPrefix + PortLockName(port);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) {
    // Another session's object of that name, or no room for one: as with an unwritable lock
    // folder on Linux, the update goes on without the lock; the exclusive open still guards.
    return GetLastError() == ERROR_ACCESS_DENIED ? kPortBusy : 1;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return kPortBusy;
  }
  fd_ = reinterpret_cast<std::intptr_t>(mutex);
  path_ = name;
  return 1;
}

void PortLock::Release() {
  if (fd_ < 0) return;
  CloseHandle(reinterpret_cast<HANDLE>(fd_));
  fd_ = -1;
  path_.clear();
}

}  // namespace tarn
