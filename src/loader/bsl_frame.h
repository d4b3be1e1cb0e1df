// The loader's command frames: command letter, ASCII payload, "." and a four-digit checksum, CR.
// Building a frame and judging a reply are pure functions; the exchange over the link that uses
// them is BSLCommand (host_bsl.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarn {

constexpr size_t kBSLMaxPayload = 512;  // a "W" block: 128 words, 256 bytes
constexpr size_t kBSLMaxWords = 128;
constexpr size_t kBSLBufferSize = 544;   // command buffer and block buffer
constexpr size_t kBSLFrameOverhead = 7;  // letter, ".", four checksum digits, CR
constexpr size_t kBSLReplyMax = 20;      // reply bytes read; the reply buffer holds one more
constexpr char kBSLChecksumMarker = '.';

// The sum of the byte values of letter, payload and the marker ".", modulo 65535.
uint16_t BSLChecksum(char letter, std::string_view payload);

// Writes the frame into frame (kBSLBufferSize bytes) and NUL-terminates it. Returns the frame's
// length without the NUL, or 0 when the payload is longer than kBSLMaxPayload.
size_t BuildBSLFrame(char letter, std::string_view payload, char* frame);

// Formats values as four ("%04X") or five ("%05X") hex digits each, concatenated, into payload
// (kBSLMaxPayload + 1 bytes). Returns the payload length, or kBadArgument (-11) for more than
// kBSLMaxWords values or when the digits would not fit kBSLMaxPayload.
int FormatBSLWords(const uint32_t* values, size_t count, bool extended, char* payload);

// Judges count reply bytes: "+" first or second is success (the count); "?" or "-" first, or
// anything else, is a refusal (kRefused, -1); nothing at all is kNoAnswer (-21).
int ClassifyBSLReply(const char* reply, size_t count);

}  // namespace tarn
