// Result codes of the logger command protocol. The shared codes (kNoAnswer, kPartlyDone, ...)
// live in host_link/result_codes.h; the ones below belong to this library alone.
#pragma once

namespace tarn {

constexpr int kRadioCommandMode = -23;  // the radio module would not enter or leave AT mode
constexpr int kRelayActive = -33;       // a relay in the path reflects our commands
constexpr int kIdentityMismatch = -37;  // erase refused: the device is not the one expected
constexpr int kNoRadioFitted = -45;     // the logger reports that no radio is fitted

// The device-name rule.
constexpr int kNameBadByte = -50;    // control byte, blank, DEL or 0xFF
constexpr int kNameBadSymbol = -51;  // one of ? \ " / < > * | : ; ,
constexpr int kNameReserved = -52;   // a command word of the protocol
constexpr int kNameEmpty = -53;
constexpr int kNameTooLong = -54;   // more than eight characters
constexpr int kNameNotAscii = -56;  // a byte above 0x7F

// Words for a code of this library or a shared one, for log entries and test messages.
const char* DeviceResultText(int code);

}  // namespace tarn
