// Finding out who is at the other end of the line and bringing the link into a usable state:
// wake, query and login over the radio, identification with "get -ver", baud change, the radio
// module's AT command mode, connect and disconnect.
#pragma once

#include <cstdint>

#include "device_library/device_link.h"

namespace tarn {

// Radio request/result mask bits of Kx1Config and MSRadioCommand.
constexpr uint32_t kRadioChannelBit = 0x400;
constexpr uint32_t kRadioSubChannelBit = 0x800;
constexpr uint32_t kRadioVersionBit = 0x1000;

constexpr uint32_t kWakePackets = 909;
constexpr uint32_t kWakePacketGapMs = 55;

// mode 1: the answering logger's name into buffer (at least 9 bytes); mode > 1: the whole
// answer into buffer of that capacity; mode 0: -10.
int QueryCommand(DeviceLink& link, char* buffer, int mode);
int SendWake(DeviceLink& link);
int LoginCommand(DeviceLink& link, const char* name);
int VerCommand(DeviceLink& link, bool noShow);
// Old-firmware status report; with idOut (at least 9 bytes) only the ID is read into it.
int ParseShowCommand(DeviceLink& link, char* idOut);
int SetBaudCommand(DeviceLink& link, int32_t rate);
// name: in/out, at least 9 bytes; baudCode: in/out host baud code.
int DeviceLogin(DeviceLink& link, char* name, const uint8_t* opaque, int8_t* baudCode);
int DisconnectDevice(DeviceLink& link, bool skipLogout);
// On return request->baudCode holds the host baud code in use.
int ConnectDevice(DeviceLink& link, ConnectRequest* request);
// channel, subChannel and version (at least 9 bytes) may be null; mask is in/out.
int Kx1Config(DeviceLink& link, int32_t* channel, int32_t* subChannel, char* version, bool set,
              uint32_t* mask);

}  // namespace tarn
