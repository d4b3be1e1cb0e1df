/*
 * Builds and judges the loader's framed commands as pure text work, with no link involved. The
 * checksum covers the letter, the payload and the marker. A frame is the letter and payload
 * followed by marker, four hex digits and CR. The numeric commands get hex-word payloads, and a
 * reply is judged by where its "+" sits.
 */
#include "loader/bsl_frame.h"

#include <cstdio>
#include <cstring>

#include "host_link/result_codes.h"

namespace tarn {

uint16_t BSLChecksum(char letter, std::string_view payload) {
  constexpr uint32_t kModulus = 65535;  // the loader's own modulus, not 65536
  uint32_t sum = static_cast<uint8_t>(letter);
  for (char c : payload) sum += static_cast<uint8_t>(c);
  sum += static_cast<uint8_t>(kBSLChecksumMarker);
  // For "g" with no payload the sum is 103 + 46 = 149, giving the frame "g.0095\r" of exactly
  // kBSLFrameOverhead bytes.
  return static_cast<uint16_t>(sum % kModulus);
}

size_t BuildBSLFrame(char letter, std::string_view payload, char* frame) {
  if (payload.size() > kBSLMaxPayload) return 0;
  frame[0] = letter;
  if (!payload.empty()) std::memcpy(frame + 1, payload.data(), payload.size());
  std::snprintf(frame + 1 + payload.size(), kBSLBufferSize - 1 - payload.size(), "%c%04X\r",
                kBSLChecksumMarker, BSLChecksum(letter, payload));
  return payload.size() + kBSLFrameOverhead;
}

int FormatBSLWords(const uint32_t* values, size_t count, bool extended, char* payload) {
  if (count > kBSLMaxWords) return kBadArgument;
  size_t length = 0;
  payload[0] = '\0';
  for (size_t i = 0; i < count; ++i) {
    char word[16];
    const int n = std::snprintf(word, sizeof word, extended ? "%05X" : "%04X", values[i]);
    // 128 five-digit values, or values wider than their format, would overrun the frame.
    if (length + static_cast<size_t>(n) > kBSLMaxPayload) return kBadArgument;
    // Copying the word's NUL as well keeps payload terminated after every word; the length check
    // above leaves room for it within the kBSLMaxPayload + 1 bytes.
    std::memcpy(payload + length, word, static_cast<size_t>(n) + 1);
    length += static_cast<size_t>(n);
  }
  return static_cast<int>(length);
}

int ClassifyBSLReply(const char* reply, size_t count) {
  if (count == 0) return kNoAnswer;
  if (reply[0] == '+') return static_cast<int>(count);
  if (count > 1 && reply[1] == '+') return static_cast<int>(count);
  return kRefused;  // "?", "-" or anything else the loader should not have said
}

}  // namespace tarn
