// SDI-12 through the handheld reader: one exchange with wake-up and recovery, and the operations
// that read a digital sensor's identity, address, serial number, type and calibrations before a
// firmware load and write them back afterwards. Every command uses the wildcard address '?', so
// exactly one sensor may be on the line; only the address change speaks to the sensor at '0'.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdi12/sdi12_codes.h"
#include "sdi12/sdi_channel.h"

namespace tarn {

inline constexpr char kSdiLogTag[] = "TarnSDI12";

// One exchange. command is sent as it stands (no CR). reply may be null; replyLen is its
// capacity including the terminator on the way in and the length copied on the way out.
// Returns the number of bytes received (> 0) or a negative code.
int SDISendCommand(SdiChannel& channel, const char* command, char* reply, size_t* replyLen,
                   uint32_t* elapsedMs);

int SDIGetSensorVersion(SdiChannel& channel);  // the version number (>= 0) or a negative code
int SDISetSensorAddress(SdiChannel& channel, char newAddress);
int SDIGetSensorType(SdiChannel& channel);
int SDIGetSensorSN(SdiChannel& channel);
int SDISetSensorSN(SdiChannel& channel);
int SDIGetSensorCalibration(SdiChannel& channel);
// A null calibration writes the channel's own.
int SDISetSensorCalibration(SdiChannel& channel, const char* calibration);
int ConvertOldCalibration(SdiChannel& channel);

// The save before a firmware load and the restore after it.
int SDIReadAll(SdiChannel& channel);
int SDIWriteAll(SdiChannel& channel);

}  // namespace tarn
