// Result codes of the SDI-12 layer. Most are the shared codes under the name this layer gives
// them; the rest say what went wrong with a sensor's reply.
#pragma once

#include "host_link/result_codes.h"

namespace tarn {

constexpr int kSdiTypeUnknown = kRefused;              // -1: the sensor type could not be learnt
constexpr int kSdiMissingArgument = kMissingArgument;  // -10: no link or no command
constexpr int kSdiBadAddress = kBadArgument;           // -11: not an SDI-12 address character
constexpr int kSdiNoAnswer = kNoAnswer;                // -21: neither the command nor "?!" answered
constexpr int kSdiNoReply = kNoAttempt;                // -22: "?!" answered, the command never was
constexpr int kSdiNotUnderstood = kNotUnderstood;  // -30: address not confirmed, reply unreadable
constexpr int kSdiEmptyReply = kEmptyAnswer;       // -31: the reply held no value
constexpr int kSdiSensorError = kDeviceError;      // -34: the sensor answered "ERROR"

// Words for a code of this layer (or a shared one), for logs and test messages.
const char* SdiResultText(int code);

}  // namespace tarn
