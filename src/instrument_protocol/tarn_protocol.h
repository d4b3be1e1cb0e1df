// The instrument protocol object and the operations the update drives around a firmware load:
// connect and identify, log in and out, the firmware self-test, data erase, battery check and
// clock, and the reply-parsing queries the settings collector is built on. Every exchange goes
// through the logger library's DeviceCommand over the object's own DeviceLink, with the prompt
// '>' as the end of each reply.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device_library/device_link.h"
#include "host_link/error_log.h"
#include "instrument_protocol/instrument_settings.h"
#include "instrument_protocol/instrument_types.h"
#include "sdi12/sdi_channel.h"

namespace tarn {

inline constexpr char kProtocolLogTag[] = "Tarn_protocol";

// The fixed access code the instruments accept at login.
inline constexpr char kAccessCode[] = "4713";

constexpr char kPrompt = '>';
constexpr int kConnectBaudCode = 2;  // 9600
constexpr uint32_t kGetTimeoutMs = 2000;

struct TarnProtocol {
  explicit TarnProtocol(ErrorLog* protocolLog);
  ~TarnProtocol();
  TarnProtocol(const TarnProtocol&) = delete;
  TarnProtocol& operator=(const TarnProtocol&) = delete;

  DeviceLink link;
  SdiChannel sdi;
  LoggerSettings snapshot{};
  InstrumentSettings settings{};
  InstrumentType type = kInstrumentUnknown;
  InstrumentIdentity identity{};
  bool settingsHeld = false;
  RecordSet equationSet;
  RecordSet userSet;
  ErrorLog* log = nullptr;
  uint32_t heldMask = 0;

  // Forgets every setting held (a new run starts from nothing).
  void ClearSettings();
};

// Writes one entry under the protocol's tag; does nothing without a log.
void LogProtocol(const TarnProtocol& protocol, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

int TPConnect(TarnProtocol& protocol, const char* portName, int baudCode, uint32_t serialTries,
              InstrumentIdentity* identity);
int TPLogin(TarnProtocol& protocol);
int TPLogout(TarnProtocol& protocol, bool sendLogout);
int TPCheckFirmware(TarnProtocol& protocol, bool postInit);
int TPEraseData(TarnProtocol& protocol);
int TPCheckBattery(TarnProtocol& protocol, int* percent);
int TPSetTime(TarnProtocol& protocol);
// The serial number of the connected device, at most 15 characters (dest holds 16 bytes): 1 with
// the number (empty when the device has none yet), 0 when the device's saved settings keep no
// serial number (it is then known by its type alone), or a negative code.
int TPSerialNumber(TarnProtocol& protocol, char* dest);

// Sends command + CR and copies the first line of the reply (at most maxChars characters; dest
// holds maxChars + 1 bytes).
int GetValueString(TarnProtocol& protocol, const char* command, uint32_t timeoutMs, char* dest,
                   size_t maxChars);
int GetValueLong(TarnProtocol& protocol, const char* command, uint32_t timeoutMs, long* value);
// Sends a whole command line (with its CR) until the reply holds "OK".
int SendUntilOk(TarnProtocol& protocol, const char* commandLine);

// Seconds of the local wall clock counted from 2000-01-01 00:00:00, the clock of the instruments
// that keep seconds. False when the system gives no time.
bool LocalTarnSeconds(long* seconds, int* error);

}  // namespace tarn
