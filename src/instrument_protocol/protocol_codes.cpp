/*
 * Maps the four settings-file codes of this layer to short log words and passes every other code
 * to the shared ResultText.
 */
#include "instrument_protocol/protocol_codes.h"

#include "host_link/result_codes.h"

namespace tarn {

const char* ProtocolResultText(int code) {
  switch (code) {
    case kSettingsFileMissing:
      return "settings file missing";
    case kSettingsFileReadError:
      return "settings file unreadable";
    case kSettingsFileNoDevice:
      return "settings file's device gone";
    case kSettingsFileDamaged:
      return "settings file damaged";
    default:
      return ResultText(code);
  }
}

}  // namespace tarn
