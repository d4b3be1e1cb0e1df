// The lock folder, alike on every system; each system's file says where locks go by default and
// how a port is held.
#include "host_link/port_lock.h"

#include <mutex>

namespace tarn {
namespace {

std::mutex gFolderMutex;

// Function-local so that other files' static objects (a test's set-up) may set it safely.
std::string& Folder() {
  static std::string folder = DefaultPortLockFolder();
  return folder;
}

}  // namespace

void SetPortLockFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(gFolderMutex);
  Folder() = folder;
}

std::string PortLockFolder() {
  std::lock_guard<std::mutex> hold(gFolderMutex);
  return Folder();
}

}  // namespace tarn
