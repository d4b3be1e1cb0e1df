// The port box's list on Windows, from SetupAPI: every present device of the "Ports" class with a
// PortName value (COM3) is a port, described by its friendly name; the maker's cable adapter and
// radio modem boxes are named as such, busy ports marked. The adapter's friendly name is written
// back, so that Device Manager and other programs show it under the maker's name too.
#include <windows.h>
// After windows.h, which it needs.
#include <setupapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host_link/comm_ports.h"
#include "host_link/result_codes.h"
#include "host_link/timing.h"

namespace tarn {
namespace {

constexpr char kLogTag[] = "TarnSerial";
constexpr char kBusySuffix[] = " (busy)";
constexpr char kPlainDescription[] = "%s Communications Port";

// The "Ports" (COM and LPT) device setup class.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The maker's USB cable adapter: its USB product id and the text of its serial number, both part
// of the device instance id (USB\VID_xxxx&PID_6B3D\HALVERN_UCA...).
constexpr char kAdapterProductId[] = "PID_6B3D";
constexpr char kAdapterSerialText[] = "HALVERN_UCA";
constexpr char kAdapterName[] = "Halvern UCA";

constexpr const char* kRadioModemTexts[] = {"MaxStream PKG-U", "Digi PKG-U"};
constexpr char kRadioModemName[] = "Halvern USB Kx1";

// Ports that findAll tries directly when SetupAPI did not list them: COM1 to COM16.
constexpr int kProbeCount = 16;

constexpr DWORD kTextMax = 512;

struct FoundPort {
  std::string name;
  std::string description;
  int32_t number = 0;
  bool busy = false;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// COM12 -> 12; -1 for a name that is not COM and digits (LPT1, a vendor's own name).
int32_t ComNumber(const std::string& name) {
  if (name.size() < 4 || Upper(name.substr(0, 3)) != "COM" || name.size() > 3 + 9) return -1;
  for (size_t i = 3; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return -1;
  return static_cast<int32_t>(std::stol(name.substr(3)));
}

std::string PortNameValue(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return {};
  char text[kTextMax] = {};
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  LONG rc = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return {};
  return text;
}

std::string FriendlyName(HDEVINFO set, SP_DEVINFO_DATA& device) {
  char text[kTextMax] = {};
  if (!SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                         reinterpret_cast<BYTE*>(text), sizeof text - 1, nullptr)) {
    return {};
  }
  return text;
}

std::string InstanceId(HDEVINFO set, SP_DEVINFO_DATA& device) {
  char text[kTextMax] = {};
  if (!SetupDiGetDeviceInstanceIdA(set, &device, text, sizeof text - 1, nullptr)) return {};
  return text;
}

// The port's name and what the device calls itself: "USB Serial Port (COM3)" shows as
// "COM3 USB Serial Port", like the Linux list's "/dev/ttyUSB0 <product>".
std::string Describe(const std::string& name, const std::string& friendly,
                     const std::string& instanceId) {
  const std::string id = Upper(instanceId);
  if (Contains(id, kAdapterProductId) && Contains(id, kAdapterSerialText)) {
    std::string description = name + " " + kAdapterName;
    // An optional "[tag]" after the serial number tells adapters apart.
    size_t tag = instanceId.find('[');
    if (tag != std::string::npos) description.append(" ").append(instanceId, tag);
    return description;
  }
  for (const char* modem : kRadioModemTexts) {
    if (Contains(friendly, modem)) return name + " " + kRadioModemName;
  }
  std::string product = friendly;
  const std::string suffix = " (" + name + ")";
  if (product.size() >= suffix.size() &&
      product.compare(product.size() - suffix.size(), suffix.size(), suffix) == 0) {
    product.resize(product.size() - suffix.size());
  }
  if (product.empty()) {
    char text[kCommPortDescriptionMax + 1];
    std::snprintf(text, sizeof text, kPlainDescription, name.c_str());
    return text;
  }
  return name + " " + product;
}

// Shows the maker's adapter under its own name outside this program too. Changing a device's
// properties needs administrator rights; without them the list still names it, and the log
// says why Device Manager does not.
void NameAdapter(SerialLink& link, HDEVINFO set, SP_DEVINFO_DATA& device, const std::string& name,
                 const std::string& friendly) {
  const std::string wanted = std::string(kAdapterName) + " (" + name + ")";
  if (friendly == wanted) return;
  if (SetupDiSetDeviceRegistryPropertyA(set, &device, SPDRP_FRIENDLYNAME,
                                        reinterpret_cast<const BYTE*>(wanted.c_str()),
                                        static_cast<DWORD>(wanted.size() + 1))) {
    return;
  }
  if (link.log != nullptr) {
    link.log->WriteEntry(kLogSummary, kLogTag,
                         "CommPortEnum could not name the adapter on %s \"%s\" (error %lu); "
                         "administrator rights are needed for that",
                         name.c_str(), kAdapterName, GetLastError());
  }
}

std::vector<FoundPort> ListSetupApiPorts(SerialLink& link) {
  std::vector<FoundPort> ports;
  HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return ports;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    FoundPort port;
    port.name = PortNameValue(set, device);
    port.number = ComNumber(port.name);
    if (port.number < 0 || port.name.size() > kCommPortNameMax) continue;
    const std::string friendly = FriendlyName(set, device);
    const std::string instanceId = InstanceId(set, device);
    port.description = Describe(port.name, friendly, instanceId);
    if (Contains(port.description, kAdapterName)) {
      NameAdapter(link, set, device, port.name, friendly);
    }
    ports.push_back(std::move(port));
  }
  SetupDiDestroyDeviceInfoList(set);
  return ports;
}

int TryOpen(SerialBackend& backend, const std::string& name) {
  std::unique_ptr<SerialPort> port;
  int rc = backend.Open(name, &port);
  if (rc == 0 && port) port->Close();
  return rc;
}

void MarkBusy(FoundPort& port) {
  port.busy = true;
  size_t room = kCommPortDescriptionMax - std::strlen(kBusySuffix);
  if (port.description.size() > room) port.description.resize(room);
  port.description += kBusySuffix;
}

std::vector<FoundPort> FindPorts(SerialLink& link, SerialBackend& backend, size_t capacity,
                                 bool findAll) {
  std::vector<FoundPort> ports = ListSetupApiPorts(link);
  std::sort(ports.begin(), ports.end(),
            [](const FoundPort& a, const FoundPort& b) { return a.number < b.number; });
  if (ports.size() > capacity) ports.resize(capacity);
  for (FoundPort& port : ports) {
    if (TryOpen(backend, port.name) == kPortBusy) MarkBusy(port);
  }
  if (!findAll) return ports;
  for (int n = 1; n <= kProbeCount && ports.size() < capacity; ++n) {
    std::string name = "COM" + std::to_string(n);
    bool listed = std::any_of(ports.begin(), ports.end(),
                              [&](const FoundPort& p) { return Upper(p.name) == name; });
    if (listed) continue;
    int rc = TryOpen(backend, name);
    if (rc != 0 && rc != kPortBusy) continue;
    FoundPort port;
    port.name = name;
    port.number = n;
    port.description = Describe(name, {}, {});
    if (rc == kPortBusy) MarkBusy(port);
    ports.push_back(std::move(port));
  }
  return ports;
}

void CopyLimited(char* dest, size_t max, const std::string& src) {
  size_t n = std::min(src.size(), max);
  std::memcpy(dest, src.data(), n);
  dest[n] = '\0';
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
    ports = FindPorts(link, backend, capacity, findAll);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  for (size_t i = 0; i < ports.size(); ++i) {
    CopyLimited(entries[i].name, kCommPortNameMax, ports[i].name);
    CopyLimited(entries[i].description, kCommPortDescriptionMax, ports[i].description);
    entries[i].number = ports[i].number;
    entries[i].busy = ports[i].busy;
    entries[i].noPermission = false;
  }
  *count = static_cast<uint32_t>(ports.size());
  if (link.log != nullptr) {
    link.log->WriteEntry(kLogSummary, kLogTag, "CommPortEnum listed %u comm ports (%u ms)", *count,
                         MsTick() - started);
  }
  return static_cast<int>(*count);
}

std::string CommPortDescribe(const std::string& path, const CommPortSources&) {
  std::string name = path.substr(path.rfind("\\\\.\\", 0) == 0 ? 4 : 0);
  SerialLink quiet;
  for (const FoundPort& port : ListSetupApiPorts(quiet)) {
    if (Upper(port.name) == Upper(name)) return port.description.substr(0, kCommPortDescriptionMax);
  }
  return {};
}

}  // namespace tarn
