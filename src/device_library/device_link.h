// The per-connection record of the logger command protocol and the one routine, DeviceCommand,
// through which every command line to a logger, comm device or instrument is sent and its answer
// collected. The serial members come from SerialLink; the members below are the library's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "host_link/comm_ports.h"
#include "host_link/error_log.h"
#include "host_link/fixed_text.h"
#include "host_link/serial.h"
#include "host_link/timing.h"

namespace tarn {

constexpr size_t kAnswerBufferSize = 2049;  // a whole 2048-byte answer and its terminator
constexpr size_t kSerialBufferSize = kReadBufferSize;

constexpr uint32_t kDefaultSerialTries = 3;
constexpr uint32_t kDefaultRadioTries = 5;
constexpr uint32_t kMaxTries = 12;
constexpr uint32_t kMaxExtraWaitMs = 30000;

// Link kinds of ConnectRequest::linkKind.
constexpr uint8_t kLinkNone = 0;
constexpr uint8_t kLinkSerial = 10;
constexpr uint8_t kLinkRadio = 30;

// Host baud codes of ConnectRequest::baudCode (index into the rate table).
constexpr int8_t kBaudCode9600 = 2;
constexpr int8_t kBaudCodeCount = 9;
// The rate of a host baud code, or -1 for a code outside the table.
int32_t HostBaudRate(int code);

// Phases of the progress hook besides kProgressRunning and kProgressFinished (host_link/timing.h).
constexpr int kProgressQuery = 4;

struct LinkOptions {
  uint8_t keepPortOpen = 0;  // a disconnect leaves the port open at 9600 baud
  uint32_t serialTries = kDefaultSerialTries;
  uint32_t radioTries = kDefaultRadioTries;
  uint8_t progressHook = 0;  // long operations report progress and can be stopped
  uint8_t traceMode = 0;     // 1 answers, 2 commands, 3 both go to the traffic hook
  uint32_t extraWait = 0;    // ms added to every answer time-out
};

// A port name field as wide as the serial link's: a cut name would open another port
// (/dev/ttyUSB10 cut to /dev/ttyUSB1), and a user may type a longer device path than the port
// list gives.
constexpr size_t kRequestPortNameSize = kPortNameMax + 1;
constexpr size_t kDeviceNameMax = 8;

struct ConnectRequest {
  char portName[kRequestPortNameSize];
  uint8_t linkKind;                     // kLinkSerial or kLinkRadio; 0 = no kind
  int8_t baudCode;                      // host baud code; 0 becomes 2; on return the code in use
  char deviceName[kDeviceNameMax + 1];  // radio: logger to log into; empty = whoever answers
  uint8_t opaque[24];                   // carried, never used
  int32_t radioChannel;
  int32_t radioSubChannel;
  uint8_t configureRadio;  // radio: program the local module before logging in
};

// Capability bits of LoggerSettings::capabilities.
constexpr uint32_t kCapBaudChange = 0x1;
constexpr uint32_t kCapWake = 0x10;  // measurement interval and PADC
constexpr uint32_t kCapPorts = 0x20;
constexpr uint32_t kCapTraitRead = 0x40;
constexpr uint32_t kCapRadio = 0x100;  // radio channels; trait emulation
constexpr uint32_t kCapRadioMode = 0x200;
constexpr uint32_t kCapClock = 0x1000;
constexpr uint32_t kCapAdcCal = 0x10000;
constexpr uint32_t kCapDataParameter = 0x20000;
constexpr uint32_t kCapBuildInfo = 0x40000;
constexpr uint32_t kCapSecondsClock = 0x80000;
constexpr uint32_t kCapShortAdcCal = 0x100000;
constexpr uint32_t kCapSiteInfo = 0x1000000;  // DeviceID, report, depths, site, zone, trait set
constexpr uint32_t kCapPosition = 0x4000000;  // latitude and longitude

// Trait bits.
constexpr uint32_t kTraitValid = 0x4000;
constexpr uint32_t kTraitRadio = 0x1;
constexpr uint32_t kTraitCellular = 0x8;

// Field limits in characters (the arrays hold one more for the terminator, some more still).
constexpr size_t kSerialNumberMax = 15;
constexpr size_t kVersionTextMax = 20;
constexpr size_t kBuildInfoMax = 16;
constexpr size_t kSiteMax = 25;
constexpr size_t kRadioVersionMax = 8;
constexpr size_t kApnMax = 35;
constexpr size_t kAuthKeyLength = 32;
constexpr size_t kHostMax = 63;
constexpr int kPortCount = 5;

struct LoggerSettings {
  uint32_t validMask;
  uint32_t capabilities;
  uint8_t typeCode;
  char typeName[32];
  uint8_t newFirmware;
  char deviceId[kDeviceNameMax + 1];
  char deviceName[kDeviceNameMax + 1];
  char serialNumber[kSerialNumberMax + 1];
  char versionText[23];
  int32_t version;  // major * 100 + minor * 10 + patch
  uint32_t trait;
  char buildInfo[kBuildInfoMax + 1];
  int32_t measurementInterval;
  uint8_t ports[kPortCount];
  uint8_t depths[kPortCount];
  int32_t padc;
  uint32_t capacity;
  char site[32];
  double latitude;
  double longitude;
  int32_t timeZone;  // quarter hours
  uint8_t adc30Cal[2][kPortCount];
  uint8_t adc15Cal[2][kPortCount];
  int32_t dataParameter;
  int32_t reportMode;
  uint32_t radioMode;
  int32_t radioChannel;
  int32_t radioSubChannel;
  char radioVersion[kRadioVersionMax + 1];
  char apn[kApnMax + 1];
  char apnUser[kApnMax + 1];
  char apnPassword[kApnMax + 1];
  char authKey[kAuthKeyLength + 1];
  char host[kHostMax + 1];
  int32_t ipPort;
};

using ProgressHook = std::function<bool(uint32_t total, uint32_t done, int phase)>;
using TrafficHook = std::function<void(const char* text)>;

struct DeviceLink : SerialLink {
  int status = 0;  // 1 after InitDeviceLink, kOutOfMemory when a buffer was missing
  LinkOptions options;
  uint32_t currentTries = kDefaultSerialTries;
  std::unique_ptr<char[]> answerBuffer;  // last raw answer, kAnswerBufferSize bytes
  std::unique_ptr<char[]> serialBuffer;  // the serial layer's receive buffer
  LoggerSettings settings{};
  ConnectRequest request{};  // request.linkKind != 0 means connected
  uint32_t resetCount = 0;
  // Called only when options.progressHook is set; answering false stops the operation.
  ProgressHook progress = LibraryProgressHook;
  // Gets commands and answers according to options.traceMode.
  TrafficHook traffic = LibraryTrafficHook;

  bool Connected() const { return request.linkKind != kLinkNone; }
  bool RadioLink() const { return request.linkKind == kLinkRadio; }
};

// Writes one entry through the link's log with the port name as tag.
void LogDevice(const DeviceLink& link, LogLevel level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Hands text to the traffic hook when the trace mode asks for commands (2, 3) or answers (1, 3).
void TraceCommand(DeviceLink& link, const char* text);
void TraceAnswer(DeviceLink& link, const char* text);

// Asks the progress hook when enabled; true means go on.
bool ReportProgress(DeviceLink& link, uint32_t total, uint32_t done, int phase);

int InitDeviceLink(DeviceLink& link, ErrorLog* log);
// Disconnects a connected link, frees both buffers, and deletes a link made with new when
// deleteSelf is set.
void FreeDeviceLink(DeviceLink* link, bool deleteSelf);
int DeviceOptions(DeviceLink& link, LinkOptions& options, bool set);

// Sends command (with its final "\r") and collects the answer up to waitChar. answer may be
// null; with an answer, *answerLen is its capacity on entry and the text length on return.
// Returns the number of bytes the device sent or a negative code.
int DeviceCommand(DeviceLink& link, const char* command, char waitChar, uint32_t timeoutMs,
                  char* answer, size_t* answerLen, uint32_t* elapsedMs);

int CheckDeviceName(const DeviceLink& link, const char* name);

// Milliseconds since start on the tick of the current clock, for "(%d ms)" entries.
int ElapsedMs(uint32_t start);

}  // namespace tarn
