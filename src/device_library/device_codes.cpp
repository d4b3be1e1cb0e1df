/*
 * Turns a result code into words for log entries and messages. Codes this library defines get
 * their own text here, and every other code is passed to the shared ResultText table.
 */
#include "device_library/device_codes.h"

#include "host_link/result_codes.h"

namespace tarn {

const char* DeviceResultText(int code) {
  switch (code) {
    case kRadioCommandMode:
      return "radio module would not switch AT command mode";
    case kRelayActive:
      return "a relay reflects the commands";
    case kIdentityMismatch:
      return "device is not the one expected";
    case kNoRadioFitted:
      return "no radio fitted";
    case kNameBadByte:
      return "device name holds a control byte or blank";
    case kNameBadSymbol:
      return "device name holds a forbidden symbol";
    case kNameReserved:
      return "device name is a command word";
    case kNameEmpty:
      return "device name is empty";
    case kNameTooLong:
      return "device name is longer than 8 characters";
    case kNameNotAscii:
      return "device name holds a non-ASCII byte";
    default:
      // Shared codes such as kNoAnswer, and any unknown code, get their words from the shared
      // table.
      return ResultText(code);
  }
}

}  // namespace tarn
