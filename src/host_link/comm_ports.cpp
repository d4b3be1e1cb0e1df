// The port box's list on Linux, read from sysfs (/sys/class/tty): every tty there with a `device`
// link is a port. Ports are named by their device path, described by the product string of the
// USB device above them, and marked when another program holds them or the user may not use them.

#include "host_link/comm_ports.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <vector>

#include "host_link/result_codes.h"
#include "host_link/timing.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;

constexpr char kLogTag[] = "TarnSerial";
constexpr char kBusySuffix[] = " (busy)";
constexpr char kNoPermissionSuffix[] = " (no permission)";
constexpr char kPlainDescription[] = "%s Communications Port";

// The maker's USB cable adapter: its USB product id, the text its product string holds and the
// text its serial number holds (an optional "[tag]" after it tells adapters apart).
constexpr char kAdapterProductId[] = "6b3d";
constexpr char kAdapterProductText[] = "Halvern USB";
constexpr char kAdapterSerialText[] = "HALVERN_UCA";
constexpr char kAdapterName[] = "Halvern UCA";

// Radio modem USB boxes, shown under the maker's name for them.
constexpr const char* kRadioModemTexts[] = {"MaxStream PKG-U", "Digi PKG-U"};
constexpr char kRadioModemName[] = "Halvern USB Kx1";

// How far above the tty's device the USB device may sit: a usb-serial port sits below its
// interface, which sits below the USB device; an ACM tty's device is the interface itself.
constexpr int kUsbDeviceLevels = 4;

// Ports that findAll tries directly when sysfs did not list them: numbers 0 to 15 of each kind.
constexpr int kProbeCount = 16;

// Sysfs attributes are short; anything longer than this is not what we look for.
constexpr std::streamsize kAttributeMax = 256;

// Kinds of port in list order: USB serial adapters first (the cable to an instrument is almost
// always one), then USB modems (ACM), then the built-in UARTs, then anything else.
enum class PortKind { kUsbSerial, kAcm, kUart, kOther };

struct KindPrefix {
  PortKind kind;
  const char* prefix;
};
constexpr KindPrefix kKindPrefixes[] = {
    {PortKind::kUsbSerial, "ttyUSB"},
    {PortKind::kAcm, "ttyACM"},
    {PortKind::kUart, "ttyS"},
};

PortKind KindOf(const std::string& tty) {
  for (const KindPrefix& k : kKindPrefixes) {
    size_t len = std::strlen(k.prefix);
    if (tty.compare(0, len, k.prefix) == 0 && tty.size() > len &&
        std::isdigit(static_cast<unsigned char>(tty[len]))) {
      return k.kind;
    }
  }
  return PortKind::kOther;
}

// Copies at most max characters of src and always terminates dest (dest holds max + 1).
void CopyLimited(char* dest, size_t max, const char* src) {
  size_t n = strnlen(src, max);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

// The number at the end of a tty's name (ttyUSB10 -> 10), or -1 when the name does not end in
// digits or the number is too large to be a port's.
int32_t TrailingNumber(const std::string& tty) {
  size_t start = tty.size();
  while (start > 0 && std::isdigit(static_cast<unsigned char>(tty[start - 1]))) --start;
  if (start == tty.size() || tty.size() - start > 9) return -1;
  return static_cast<int32_t>(std::stol(tty.substr(start)));
}

// A sysfs attribute with its trailing line break and blanks removed; empty when it is missing.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text(static_cast<size_t>(kAttributeMax), '\0');
  in.read(text.data(), kAttributeMax);
  text.resize(static_cast<size_t>(in.gcount()));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

bool FileExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The serial core gives each of its ports a `type` attribute, the UART type it detected; 0 means
// none was found. The kernel creates ttyS0 to ttyS3 (or more) whether or not a UART answers at
// the legacy addresses, so these entries carry a `device` link but have nothing behind them.
// This test does not depend on which driver owns the port (serial8250 on older kernels, the
// serial-base "port" driver on newer ones), and ttys without a `type` attribute (USB serial,
// ACM) are never skipped by it.
bool HasNoUart(const fs::path& ttyDir) {
  if (!FileExists(ttyDir / "type")) return false;
  std::string type = ReadAttribute(ttyDir / "type");
  return type == "0";
}

// The nearest USB device above the tty (the directory holding idProduct), or an empty path.
fs::path UsbDeviceAbove(const fs::path& ttyDir) {
  std::error_code ec;
  fs::path dir = fs::canonical(ttyDir / "device", ec);
  if (ec) return {};
  for (int level = 0; level < kUsbDeviceLevels && !dir.empty(); ++level) {
    if (FileExists(dir / "idProduct")) return dir;
    if (dir == dir.parent_path()) break;
    dir = dir.parent_path();
  }
  return {};
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool SameText(const std::string& a, const char* b) {
  return a.size() == std::strlen(b) && std::equal(a.begin(), a.end(), b, [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// What the port box shows for a port: its name and the USB product string, the maker's adapter
// and radio modems under their own names, a plain description otherwise.
std::string Describe(const std::string& name, const fs::path& usbDevice) {
  std::string product = usbDevice.empty() ? std::string() : ReadAttribute(usbDevice / "product");
  if (product.empty()) {
    char text[kCommPortDescriptionMax + 1];
    std::snprintf(text, sizeof text, kPlainDescription, name.c_str());
    return text;
  }
  std::string description = name + " " + product;
  if (Contains(product, kAdapterProductText) &&
      SameText(ReadAttribute(usbDevice / "idProduct"), kAdapterProductId)) {
    std::string serial = ReadAttribute(usbDevice / "serial");
    if (Contains(serial, kAdapterSerialText)) {
      description = name + " " + kAdapterName;
      size_t tag = serial.find('[');
      // Appended in place: GCC 12 at -O3 misreads " " + std::string as an overlapping copy.
      if (tag != std::string::npos) description.append(" ").append(serial, tag);
    }
  }
  for (const char* modem : kRadioModemTexts) {
    if (Contains(description, modem)) return name + " " + kRadioModemName;
  }
  return description;
}

struct FoundPort {
  std::string name;
  std::string description;
  int32_t number = 0;
  PortKind kind = PortKind::kOther;
  bool busy = false;
  bool noPermission = false;
};

// The port that sysfs shows at ttyDir, when it is one the list shows. A full path longer than a
// port name may hold is left out: cut short it would name a different file.
std::optional<FoundPort> SysfsPort(const CommPortSources& sources, const fs::path& ttyDir) {
  std::string tty = ttyDir.filename().string();
  if (!FileExists(ttyDir / "device") || HasNoUart(ttyDir)) return std::nullopt;
  FoundPort port;
  port.number = TrailingNumber(tty);
  port.name = sources.devRoot + "/" + tty;
  if (port.number < 0 || port.name.size() > kCommPortNameMax) return std::nullopt;
  port.kind = KindOf(tty);
  port.description = Describe(port.name, UsbDeviceAbove(ttyDir));
  return port;
}

// The ports sysfs lists, in list order.
std::vector<FoundPort> ListSysfsPorts(const CommPortSources& sources) {
  std::vector<FoundPort> ports;
  std::error_code ec;
  for (fs::directory_iterator it(sources.sysfsRoot, ec), end; !ec && it != end; it.increment(ec)) {
    if (std::optional<FoundPort> port = SysfsPort(sources, it->path())) {
      ports.push_back(std::move(*port));
    }
  }
  std::sort(ports.begin(), ports.end(), [](const FoundPort& a, const FoundPort& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.number != b.number) return a.number < b.number;
    return a.name < b.name;
  });
  return ports;
}

// A UUCP lock file (LCK..ttyUSB0) names the process that holds the port, as decimal text. The
// port is held while that process lives; kill with signal 0 tells without disturbing it (EPERM
// means it lives under another user). A lock whose process is gone, or that holds no number, is
// stale and does not count.
bool LockedByLiveProcess(const CommPortSources& sources, const std::string& tty) {
  if (sources.lockDir.empty()) return false;
  std::string text = ReadAttribute(fs::path(sources.lockDir) / ("LCK.." + tty));
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  long pid = std::strtol(text.c_str() + start, &end, 10);
  if (end == text.c_str() + start || errno != 0 || pid <= 0 || pid > INT32_MAX) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Opens the port exclusively and closes it again at once: 0 when it opened, else the backend's
// code (kPortBusy when another program holds it, kPortNoPermission when the user may not use it).
int TryOpen(SerialBackend& backend, const std::string& name) {
  std::unique_ptr<SerialPort> port;
  int rc = backend.Open(name, &port);
  if (rc == 0 && port) port->Close();
  return rc;
}

std::string TtyOf(const std::string& name) {
  return fs::path(name).filename().string();
}

// Marks a port that did not open (openResult) or that a live lock file names (kPortBusy). Either
// way it stays selectable; the mark tells the user why it may not work.
void MarkUnopened(FoundPort& port, int openResult) {
  const bool noPermission = openResult == kPortNoPermission;
  port.noPermission = noPermission;
  port.busy = !noPermission;
  const char* suffix = noPermission ? kNoPermissionSuffix : kBusySuffix;
  // Keep the whole suffix visible: the description gives way to it.
  size_t room = kCommPortDescriptionMax - std::strlen(suffix);
  if (port.description.size() > room) port.description.resize(room);
  port.description += suffix;
}

// Ports that sysfs did not list but that open (or are held, or are not the user's to use): numbers
// 0 to 15 of each kind, in list order, until the list is full. Any other failed open means no
// such port.
// A tty that sysfs shows without a UART is not tried at all: its device node exists, but the
// open fails with EIO, which the backend cannot tell apart from a held port.
void ProbePorts(const CommPortSources& sources, SerialBackend& backend, size_t capacity,
                std::vector<FoundPort>& ports) {
  for (const KindPrefix& k : kKindPrefixes) {
    for (int n = 0; n < kProbeCount; ++n) {
      if (ports.size() >= capacity) return;
      std::string tty = k.prefix + std::to_string(n);
      std::string name = sources.devRoot + "/" + tty;
      if (name.size() > kCommPortNameMax) continue;
      bool listed = std::any_of(ports.begin(), ports.end(),
                                [&](const FoundPort& p) { return p.name == name; });
      if (listed || HasNoUart(fs::path(sources.sysfsRoot) / tty)) continue;
      int rc = TryOpen(backend, name);
      if (rc != 0 && rc != kPortBusy && rc != kPortNoPermission) continue;
      FoundPort port;
      port.name = name;
      port.number = n;
      port.kind = k.kind;
      char text[kCommPortDescriptionMax + 1];
      std::snprintf(text, sizeof text, kPlainDescription, name.c_str());
      port.description = text;
      if (LockedByLiveProcess(sources, tty)) {
        MarkUnopened(port, kPortBusy);
      } else if (rc != 0) {
        MarkUnopened(port, rc);
      }
      ports.push_back(std::move(port));
    }
  }
}

std::vector<FoundPort> FindPorts(const CommPortSources& sources, SerialBackend& backend,
                                 size_t capacity, bool findAll) {
  std::vector<FoundPort> ports = ListSysfsPorts(sources);
  // Sorted first, then cut: the list keeps the ports that come first in it.
  if (ports.size() > capacity) ports.resize(capacity);

  // A live lock file means another program uses the port: do not open it under that program
  // (opening raises DTR). Otherwise a failed open marks it.
  for (FoundPort& port : ports) {
    if (LockedByLiveProcess(sources, TtyOf(port.name))) {
      MarkUnopened(port, kPortBusy);
    } else if (int rc = TryOpen(backend, port.name); rc != 0) {
      MarkUnopened(port, rc);
    }
  }
  if (findAll) ProbePorts(sources, backend, capacity, ports);
  return ports;
}

}  // namespace

int CommPortEnum(SerialLink& link, CommPortEntry* entries, uint32_t* count, bool findAll,
                 const CommPortSources& sources) {
  if (entries == nullptr || count == nullptr) return kMissingArgument;
  size_t capacity = *count;
  if (capacity == 0) return kBadArgument;
  *count = 0;
  std::memset(static_cast<void*>(entries), 0, capacity * sizeof(CommPortEntry));
  uint32_t started = MsTick();

  SerialBackend& backend = sources.backend != nullptr ? *sources.backend
                           : link.backend != nullptr  ? *link.backend
                                                      : DefaultSerialBackend();
  std::vector<FoundPort> ports;
  try {
    ports = FindPorts(sources, backend, capacity, findAll);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }

  for (size_t i = 0; i < ports.size(); ++i) {
    CopyLimited(entries[i].name, kCommPortNameMax, ports[i].name.c_str());
    CopyLimited(entries[i].description, kCommPortDescriptionMax, ports[i].description.c_str());
    entries[i].number = ports[i].number;
    entries[i].busy = ports[i].busy;
    entries[i].noPermission = ports[i].noPermission;
  }
  *count = static_cast<uint32_t>(ports.size());
  if (link.log != nullptr) {
    link.log->WriteEntry(kLogSummary, kLogTag, "CommPortEnum listed %u comm ports (%u ms)", *count,
                         MsTick() - started);
  }
  return static_cast<int>(*count);
}

std::string CommPortDescribe(const std::string& path, const CommPortSources& sources) {
  // The list names ports by their node under devRoot; a link elsewhere (/dev/serial/by-id/...)
  // is described as the node it leads to.
  fs::path node(path);
  if (node.parent_path() != fs::path(sources.devRoot)) {
    std::error_code nodeError, rootError;
    fs::path target = fs::canonical(node, nodeError);
    fs::path devRoot = fs::canonical(sources.devRoot, rootError);
    if (nodeError || rootError || target.parent_path() != devRoot) return {};
    node = target;
  }
  std::optional<FoundPort> port = SysfsPort(sources, fs::path(sources.sysfsRoot) / node.filename());
  if (!port) return {};
  return port->description.substr(0, kCommPortDescriptionMax);
}

}  // namespace tarn
