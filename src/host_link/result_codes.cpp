/*
 * Turns result codes into short English phrases for messages and the log. Each code with a case of
 * its own gets a fixed phrase; any other code is reported only as success or error, by its sign.
 */
#include "host_link/result_codes.h"

namespace tarn {

// Returns pointers to string literals, which last for the whole program and must be neither freed
// nor changed.
const char* ResultText(int code) {
  switch (code) {
    case kRefused:
      return "refused by the device";
    case kNoSuchPort:
      return "no such port";
    // PortLock::Acquire returns this when another updater or a live process holds the port's lock.
    case kPortBusy:
      return "port in use";
    case kPortNoPermission:
      return "no permission to use the port";
    case kNoPortNamed:
      return "no port named";
    case kMissingArgument:
      return "missing argument";
    case kBadArgument:
      return "bad argument";
    case kNotPossible:
      return "setting not possible on this device";
    case kNotSupported:
      return "not supported for this device";
    case kNothingAnswered:
      return "nothing answered";
    case kNoAnswer:
      return "no answer";
    case kNoAttempt:
      return "no attempt made";
    case kLoginRefused:
      return "login refused";
    case kNotUnderstood:
      return "answer not understood";
    case kEmptyAnswer:
      return "empty answer";
    case kEchoHeard:
      return "echo heard";
    case kDeviceError:
      return "device answered ERROR";
    case kPartlyDone:
      return "partly done";
    case kNoLoggerName:
      return "logger without a name";
    case kStoppedByUser:
      return "stopped by the user";
    case kOutOfMemory:
      return "out of memory";
    case kDataMemoryBroken:
      return "data memory broken";
    case kLoaderRunning:
      return "loader already running";
    case kLoaderWaiting:
      return "loader waiting for a connection";
    case kInvalidFirmwareFile:
      return "invalid firmware file";
    case kBuiltInImageCorrupt:
      return "built-in image corrupt";
    case kLoaderRefused:
      return "loader refused";
    case kNoWorkingLoader:
      return "no working loader";
    case kUnsupportedDevice:
      return "unsupported device or version";
    case kWrongDevice:
      return "wrong device";
    case kBatteryTooLow:
      return "battery too low";
    default:
      // So 1, which PortLock::Acquire returns once it holds the port, reads as "success", and an
      // unlisted negative code reads as "error".
      return code >= 0 ? "success" : "error";
  }
}

}  // namespace tarn
