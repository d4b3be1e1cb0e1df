/*
 * Turns a result code into words for logs and test messages: the SDI-12 layer's own reply problems
 * get sensor wording, and every other code goes to ResultText.
 */
#include "sdi12/sdi12_codes.h"

namespace tarn {

const char* SdiResultText(int code) {
  switch (code) {
    // Since this equals the shared kRefused, any -1 reads as a type failure here.
    case kSdiTypeUnknown:
      return "the sensor type could not be learnt";
    case kSdiBadAddress:
      return "not an SDI-12 address";
    case kSdiNoAnswer:
      return "neither the command nor the address query was answered";
    case kSdiNoReply:
      return "the sensor answered the address query but never the command";
    case kSdiNotUnderstood:
      return "the sensor's reply was not understood";
    case kSdiEmptyReply:
      return "the sensor's reply held no value";
    case kSdiSensorError:
      return "the sensor answered \"ERROR\"";
    // kSdiMissingArgument has no case, so it gets the shared wording.
    default:
      return ResultText(code);
  }
}

}  // namespace tarn
