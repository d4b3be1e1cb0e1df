// Pure pieces of the SDI-12 sensor operations: text in, values out. They look only at the bytes
// of the reply they are given and never past them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarn {

// Second calibrations a sensor is given when it reports none ("Xa" values with their address).
inline constexpr char kSdiDefaultCalibrationA[] = "a 1 1.44832 1.91683 2.35961 2.991";
inline constexpr char kSdiDefaultCalibrationB[] = "a 1 1.39619 2.03054 2.54573 2.9907";
inline constexpr char kSdiDefaultCalibrationC[] = "a 1 1.4724 2.03944 2.5652 2.9907";
// What a sensor still carrying default A reports after its address.
inline constexpr std::string_view kSdiDefaultATail = " 1 1.44832 1.91683 2.35961 2.991";

// The reply up to (not including) its first CR, LF or NUL.
std::string_view SdiReplyLine(std::string_view reply);

// The value of a reply: what follows the address character, one leading blank skipped, up to
// the end of the line. Empty when the reply holds nothing after its address.
std::string_view SdiReplyValue(std::string_view reply);

bool SdiReplyHasError(std::string_view reply);

// SDI-12 addresses are the digits and the letters.
bool IsSdiAddress(char c);

struct SdiIdentification {
  char address = 0;
  std::string_view identity;  // from the fourth character, at most 36, within the reply
  uint32_t version = 0;       // characters 18 to 20 as a decimal number
};

// Splits an "?I!" reply. Returns 1, or kSdiNotUnderstood when the line is too short to hold the
// version field, the version is not three digits, or the first character is no address.
int ParseSdiIdentification(std::string_view reply, SdiIdentification* out);

// The sensor type of an "X8" reply: a decimal number when the value starts with a digit, else the
// code of its first character. kSdiTypeUnknown for an empty value, "ERROR", or a number that is
// not a type code (0, or above 255).
int ParseSdiSensorType(std::string_view reply);

// Types whose "X8" is not to be relied on, learnt from the model field of the identification.
uint8_t SdiTypeFromIdentity(std::string_view identity);

// Q4E and Q4M sensors may report "-1" for a value that is really zero: a "-1" that stands alone
// (before a blank or CR) becomes "+0". Changes the text in place; true when anything changed.
bool RepairMinusOne(char* text, size_t len);

// The second calibration a sensor of this type and version is to be given in place of its "Xa"
// reply (answered tells whether the exchange gave a usable reply), or null to keep the reply.
const char* DefaultSecondCalibration(uint8_t type, uint32_t version, std::string_view reply,
                                     bool answered);

// Rewrites a nine-value calibration of old drain gauges and CTDs as the six values new firmware
// expects. Returns 1 and fills out, or 0 and leaves out alone when the text is not a nine-value
// calibration that converts to finite numbers.
int ConvertOldCalibrationText(const char* calibration, std::string* out);

}  // namespace tarn
