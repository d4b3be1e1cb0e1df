// Result codes of the instrument protocol. The shared codes live in host_link/result_codes.h.
#pragma once

namespace tarn {

constexpr int kSettingsFileMissing = -102;    // the settings file does not exist
constexpr int kSettingsFileReadError = -105;  // the system could not read it
constexpr int kSettingsFileNoDevice = -106;   // the file's device is gone
// The file is not a whole settings file: no header, cut short, a line that is not key="value",
// or far larger than any settings file. Nothing of it is used.
constexpr int kSettingsFileDamaged = -107;

// Words for a code of this layer or a shared one, for log entries and test messages.
const char* ProtocolResultText(int code);

}  // namespace tarn
