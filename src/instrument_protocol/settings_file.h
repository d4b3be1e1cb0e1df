// Saving a device's settings before its firmware is replaced and restoring them afterwards, and
// the settings file that carries them across the load: a header line, an empty line, then one
// key="value" line per setting, every line ended by CR LF. While the flash is erased the file is
// the only copy of a customer's settings, so it is written to a temporary file, flushed to disk
// and renamed over the old one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "instrument_protocol/protocol_codes.h"

namespace tarn {

struct TarnProtocol;

inline constexpr char kSettingsFileHeader[] =
    "***** Auto-Generated Settings File -- DO NOT EDIT *****\r\n\r\n";

// No settings file is anywhere near this size; a larger file is refused unread.
constexpr size_t kMaxSettingsFileBytes = 1 << 20;

// How the settings of a type are carried.
enum class DeviceKind { kUnsupported, kLogger, kInstrument, kDigitalSensor };
DeviceKind KindOfType(int type);

// The selector TPSaveInfo reads a type's settings with: SettingsSelector bits for the loggers,
// InstrumentSelector bits for the instruments, 0 for the others. version is the connected
// firmware's.
uint32_t SaveSelector(int type, uint32_t version);

int TPSaveInfo(TarnProtocol& protocol, const char* path);
int TPRestoreInfo(TarnProtocol& protocol, const char* path, const char* newSerialNumber);
int WriteInfoFile(TarnProtocol& protocol, const char* path);
int ReadInfoFile(TarnProtocol& protocol, const char* path);

// Value lookups in a settings file's text. A key counts only at the start of a line and followed
// by '=', so a key's letters inside another line (the "sn" in a name, an "eqn01" inside a user
// record) are never taken for it.
bool HasKey(const char* text, const char* key);
bool ReadTextKey(const char* text, const char* key, char* dest, size_t size);
bool ReadLongKey(const char* text, const char* key, long* value);
bool ReadDoubleKey(const char* text, const char* key, double* value);

// The settings file text of the protocol's device (header included), as WriteInfoFile writes it.
int FormatInfoFile(TarnProtocol& protocol, std::string* out);

// Replaces the write(2) the settings file is written with (tests make it fail part-way); null
// restores it.
using FileWriteFunction = long (*)(int fd, const void* bytes, size_t count);
void SetSettingsFileWriter(FileWriteFunction writer);

}  // namespace tarn
