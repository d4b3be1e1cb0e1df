#include "sdi12/sdi_parse.h"

#include <cmath>
#include <cstdio>

#include "sdi12/sdi12_codes.h"
#include "sdi12/sdi_channel.h"

namespace tarn {

namespace {

// Field positions of the SDI-12 identification reply: address, two-digit SDI-12 version, then
// vendor (8), model (6) and the three-digit sensor version.
constexpr size_t kIdentityStart = 3;
constexpr size_t kVersionStart = 17;
constexpr size_t kVersionDigits = 3;

// The type field of an "X8" reply is at most three characters.
constexpr size_t kTypeFieldMax = 3;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The bounds of the sensor versions that take a default second calibration.
struct DefaultRule {
  uint32_t firstNewVersion;  // below it: default A
  uint32_t lastNewVersion;   // up to it: the newer default
  const char* newer;
};

// Old drain gauge and CTD firmware kept nine values; the new firmware keeps six.
constexpr int kOldCalibrationValues = 9;

}  // namespace

std::string_view SdiReplyLine(std::string_view reply) {
  size_t end = reply.find_first_of(std::string_view("\r\n\0", 3));
  return end == std::string_view::npos ? reply : reply.substr(0, end);
}

std::string_view SdiReplyValue(std::string_view reply) {
  std::string_view line = SdiReplyLine(reply);
  if (line.size() <= 1) return {};
  line.remove_prefix(1);
  if (IsBlank(line.front())) line.remove_prefix(1);
  return line;
}

bool SdiReplyHasError(std::string_view reply) {
  return reply.find("ERROR") != std::string_view::npos;
}

bool IsSdiAddress(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int ParseSdiIdentification(std::string_view reply, SdiIdentification* out) {
  std::string_view line = SdiReplyLine(reply);
  if (line.size() < kVersionStart + kVersionDigits || !IsSdiAddress(line[0])) {
    return kSdiNotUnderstood;
  }
  uint32_t version = 0;
  for (size_t i = kVersionStart; i < kVersionStart + kVersionDigits; ++i) {
    if (!IsDigit(line[i])) return kSdiNotUnderstood;
    version = version * 10 + static_cast<uint32_t>(line[i] - '0');
  }
  out->address = line[0];
  out->identity = line.substr(kIdentityStart, kSdiIdentityMax);
  out->version = version;
  return 1;
}

int ParseSdiSensorType(std::string_view reply) {
  if (SdiReplyHasError(reply)) return kSdiTypeUnknown;
  std::string_view field = SdiReplyValue(reply).substr(0, kTypeFieldMax);
  if (field.empty()) return kSdiTypeUnknown;
  if (!IsDigit(field.front())) return static_cast<unsigned char>(field.front());
  int value = 0;
  for (char c : field) {
    if (!IsDigit(c)) break;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 255 ? value : kSdiTypeUnknown;
}

uint8_t SdiTypeFromIdentity(std::string_view identity) {
  // The model field of the identification, padded with blanks to six characters.
  struct ModelType {
    std::string_view model;
    uint8_t type;
  };
  static constexpr ModelType kModels[] = {
      {"Q4E   ", kSdiQ4e}, {"RV-TM ", kSdiRvTm}, {"RV-TE ", kSdiRvTe}};
  for (const ModelType& m : kModels) {
    if (identity.find(m.model) != std::string_view::npos) return m.type;
  }
  return 0;
}

bool RepairMinusOne(char* text, size_t len) {
  bool changed = false;
  for (size_t i = 0; i + 2 < len; ++i) {
    if (text[i] != '-' || text[i + 1] != '1') continue;
    if (text[i + 2] != ' ' && text[i + 2] != '\r') continue;
    // Only a value of its own: the "-1" of "2.5e-1" is an exponent and stays. Position 1 is the
    // first character after the address.
    if (i > 1 && !IsBlank(text[i - 1])) continue;
    text[i] = '+';
    text[i + 1] = '0';
    changed = true;
  }
  return changed;
}

const char* DefaultSecondCalibration(uint8_t type, uint32_t version, std::string_view reply,
                                     bool answered) {
  DefaultRule rule;
  if (type == kSdiQ4e || type == kSdiQ4m) {
    rule = {356, 399, kSdiDefaultCalibrationB};
  } else if (type == kSdiJn3) {
    rule = {353, 401, kSdiDefaultCalibrationC};
  } else {
    return nullptr;
  }
  // Shorter than this, an "Xa" reply holds no calibration.
  constexpr size_t kShortestCalibrationReply = 9;
  bool newer = version >= rule.firstNewVersion && version <= rule.lastNewVersion;
  if (!answered || reply.size() < kShortestCalibrationReply) {
    if (version < rule.firstNewVersion) return kSdiDefaultCalibrationA;
    return newer ? rule.newer : nullptr;
  }
  if (newer && reply.substr(1, kSdiDefaultATail.size()) == kSdiDefaultATail) return rule.newer;
  return nullptr;
}

int ConvertOldCalibrationText(const char* calibration, std::string* out) {
  float k[kOldCalibrationValues] = {};
  int read = std::sscanf(calibration, "%f %f %f %f %f %f %f %f %f", &k[0], &k[1], &k[2], &k[3],
                         &k[4], &k[5], &k[6], &k[7], &k[8]);
  if (read != kOldCalibrationValues) return 0;
  // Single precision throughout, as the sensor firmware computes it.
  float span = k[2] - k[1];
  float a = -1000.0f * k[1] / span;
  float b = 1000.0f / span;
  float d = (k[4] + k[5]) / 2.0f;
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(d) || !std::isfinite(k[0]) ||
      !std::isfinite(k[8])) {
    return 0;
  }
  char text[kSdiCalibrationMax + 1];
  std::snprintf(text, sizeof text, "%0.3f %0.6e %0.6e %0.6e %0.1f %0.1f", static_cast<double>(k[0]),
                static_cast<double>(a), static_cast<double>(b), 0.0, static_cast<double>(d),
                static_cast<double>(k[8]));
  *out = text;
  return 1;
}

}  // namespace tarn
