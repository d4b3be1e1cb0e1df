// One command per logger setting: each reads its value from the device into a LoggerSettings
// field (set false) or writes the field to the device (set true). Results: 1 done, -1 the device
// lacks the capability (nothing sent), -10 null argument, -11 value out of range, -12 the device
// cannot take the setting, -30 answer not understood, -31 the answer held no value, -34 the
// device rejected the command, other DeviceCommand codes as they stand.
#pragma once

#include <cstdint>

#include "device_library/device_link.h"

namespace tarn {

int NameCommand(DeviceLink& link, char* name, bool set);  // name: at least 9 bytes
int DeviceIDCommand(DeviceLink& link, char* deviceId, bool set);
int ReportCommand(DeviceLink& link, int32_t* reportMode, bool set);
int DepthCommand(DeviceLink& link, uint8_t* depths, bool set);  // five bytes
int SiteCommand(DeviceLink& link, char* site, bool set);        // at least 26 bytes
int LatitudeCommand(DeviceLink& link, double* latitude, bool set);
int LongitudeCommand(DeviceLink& link, double* longitude, bool set);
// A zone of -2 means the PC's own zone; the zone sent is stored back.
int TimeZoneCommand(DeviceLink& link, int32_t* timeZone, bool set);
int SNCommand(DeviceLink& link, char* serialNumber, bool set);  // at least 16 bytes
int WakeCommand(DeviceLink& link, int32_t* interval, bool set);
int PADCCommand(DeviceLink& link, int32_t* padc, bool set);
int PortsCommand(DeviceLink& link, uint8_t* ports, bool set);  // five bytes
// kind 1 "-adc30", 2 "-adc15"; each factor set has five bytes.
int ADCcalCommand(DeviceLink& link, int kind, uint8_t* firstFactors, uint8_t* secondFactors,
                  bool set);
int DataParameterCommand(DeviceLink& link, int32_t* dataParameter, bool set);
int TarnBuildCommand(DeviceLink& link, char* buildInfo, bool set);  // at least 17 bytes
int TraitCommand(DeviceLink& link, uint32_t* trait, bool set);
int APNCommand(DeviceLink& link, char* apn, bool set);  // at least 36 bytes each
int APNUserCommand(DeviceLink& link, char* user, bool set);
int APNPasswdCommand(DeviceLink& link, char* password, bool set);
int AuthKeyCommand(DeviceLink& link, char* authKey, bool set);  // 33 bytes
int HostCommand(DeviceLink& link, char* host, bool set);        // 64 bytes
int IPPortCommand(DeviceLink& link, int32_t* ipPort, bool set);
int RmodeCommand(DeviceLink& link, uint32_t* radioMode, bool set);

// Radio channel (0x400), sub-channel (0x800) and radio version (0x1000, at least 9 bytes) of the
// logger; any pointer may be null. mask in: the items wanted; out: the items done.
int MSRadioCommand(DeviceLink& link, int32_t* channel, int32_t* subChannel, char* version, bool set,
                   uint32_t* mask);

// The device keeps its option byte inverted.
uint32_t TraitFromDevice(int32_t deviceValue);
int32_t TraitToDevice(uint32_t trait);

// -1 trait unknown, 1 a Vk20 with a cellular modem, 0 otherwise.
int CellularModemState(const LoggerSettings& settings);
// -1 trait unknown, 1 radio fitted, 0 no radio.
int RadioTraitState(const LoggerSettings& settings);

}  // namespace tarn
