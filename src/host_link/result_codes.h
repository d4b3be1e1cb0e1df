// Signed result codes shared by every device-side layer. Positive results mean success (usually
// 1, a byte count or a version number), 0 means nothing was done, negative means failure. Each
// layer adds its own codes in a header of its own; the codes here are the ones callers of several
// layers rely on.
#pragma once

#include <cstdint>

namespace tarn {

constexpr int kRefused = -1;      // refused by the device or not supported by it
constexpr int kNoSuchPort = -2;   // the port does not exist
constexpr int kPortBusy = -5;     // another program holds the port
constexpr int kNoPortNamed = -6;  // no port was ever named on this link
// The user may not use the port (on Linux: not a member of the group that owns the device). Kept
// apart from kPortBusy because the remedy is a different one; 7 is no error a port open gives.
constexpr int kPortNoPermission = -7;
constexpr int kMissingArgument = -10;
constexpr int kBadArgument = -11;
constexpr int kNotPossible = -12;   // setting not possible on this device
constexpr int kNotSupported = -13;  // operation not supported for this device
constexpr int kNothingAnswered = -20;
constexpr int kNoAnswer = -21;  // no answer, closed port, or the line is gone
constexpr int kNoAttempt = -22;
constexpr int kLoginRefused = -25;
constexpr int kNotUnderstood = -30;
constexpr int kEmptyAnswer = -31;
constexpr int kEchoHeard = -32;
constexpr int kDeviceError = -34;  // the device answered "ERROR"
constexpr int kPartlyDone = -35;
constexpr int kNoLoggerName = -36;
constexpr int kStoppedByUser = -40;
constexpr int kOutOfMemory = -60;
constexpr int kDataMemoryBroken = -65;
constexpr int kLoaderRunning = -80;
constexpr int kLoaderWaiting = -81;
constexpr int kInvalidFirmwareFile = -100;
constexpr int kBuiltInImageCorrupt = -101;
constexpr int kLoaderRefused = -110;
constexpr int kNoWorkingLoader = -112;
constexpr int kUnsupportedDevice = -120;
constexpr int kWrongDevice = -121;
constexpr int kBatteryTooLow = -130;

// A short English description of a shared code, for logs and test messages. Codes that are not
// shared come back as "error <code>".
const char* ResultText(int code);

}  // namespace tarn
