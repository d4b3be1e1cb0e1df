#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

#include "sdi12/sdi12.h"
#include "sdi12/sdi_log.h"
#include "sdi12/sdi_parse.h"

namespace tarn {

namespace {

// "?!" sent before the calibration is read, to get the sensor's attention.
constexpr int kAttentionTries = 3;

// Sensors of these types keep a second calibration ("Xa"). A WPT-6's is read but not written
// back.
constexpr std::initializer_list<uint8_t> kReadsSecondCalibration = {
    kSdiWpt2,    kSdiWpt6, kSdiVanta21, kSdiJn3,    kSdiVanta11,
    kSdiVanta12, kSdiQ4e,  kSdiQ4m,     kSdiSkyla41};
constexpr std::initializer_list<uint8_t> kWritesSecondCalibration = {
    kSdiWpt2, kSdiJn3, kSdiVanta21, kSdiVanta11, kSdiVanta12, kSdiQ4e, kSdiQ4m, kSdiSkyla41};

// Old drain gauge and CTD firmware kept the calibration in another form.
constexpr uint32_t kFirstNewCalibrationVersion = 340;

// "?X#" + 31 characters + "!" fits; the command is cut here in any case.
constexpr size_t kSerialCommandMax = 62;
// "?X5" + 512 characters + "!".
constexpr size_t kCalibrationCommandMax = kSdiCalibrationMax + 5;

bool IsOneOf(uint8_t type, std::initializer_list<uint8_t> types) {
  for (uint8_t t : types) {
    if (t == type) return true;
  }
  return false;
}

struct Reply {
  char text[kSdiReplyMax + 1] = {};
  size_t len = 0;
  std::string_view View() const { return {text, len}; }
};

int Ask(SdiChannel& channel, const char* command, Reply* reply) {
  reply->len = sizeof reply->text;
  uint32_t elapsedMs = 0;
  return SDISendCommand(channel, command, reply->text, &reply->len, &elapsedMs);
}

// A calibration longer than the channel keeps would be stored cut: such a reply is refused
// rather than kept in part. Returns r, or kSdiNotUnderstood for that reply (logged).
int RefuseOverlongCalibration(SdiChannel& channel, const char* name, const Reply& reply, int r) {
  const size_t length = SdiReplyValue(reply.View()).size();
  if (r < 0 || length <= kSdiCalibrationMax) return r;
  SdiLog(channel, "SDIGetSensorCalibration refused a %s calibration of %d characters", name,
         static_cast<int>(length));
  return kSdiNotUnderstood;
}

// Sends a setting until the sensor confirms it with "OK", up to the channel's tries. Returns 1,
// kSdiSensorError when an attempt got "ERROR", kSdiNoReply when no attempt got a verdict, or the
// code of the last exchange when it failed (also stored in failedExchange, else 0).
int WriteSetting(SdiChannel& channel, const char* command, int* failedExchange) {
  int result = 0;
  *failedExchange = 0;
  for (uint32_t attempt = 0; attempt < channel.tries; ++attempt) {
    Reply reply;
    int r = Ask(channel, command, &reply);
    *failedExchange = r < 0 ? r : 0;
    if (r >= 0 && reply.View().find("OK") != std::string_view::npos) return 1;
    if (r >= 0 && SdiReplyHasError(reply.View())) {
      result = kSdiSensorError;
    } else if (result == 0) {
      result = kSdiNoReply;
    }
  }
  return *failedExchange < 0 ? *failedExchange : result;
}

// One calibration write of SDISetSensorCalibration ("X5", "Xb" or "Xg"), folded into result: a
// failure replaces it, a success counts only while nothing has failed.
void WriteCalibration(SdiChannel& channel, const char* name, const char* value, int* result) {
  char command[kCalibrationCommandMax + 1];
  std::snprintf(command, sizeof command, "?%s%.512s!", name, value);
  int failedExchange = 0;
  int r = WriteSetting(channel, command, &failedExchange);
  if (r == 1) {
    SdiLog(channel, "SDISetSensorCalibration successfully set sensor %s calibration to \"%s\"",
           name, value);
    if (*result >= 0) *result = 1;
    return;
  }
  if (failedExchange < 0) {
    SdiLog(channel, "SDISetSensorCalibration recieved error %i for %s", failedExchange, name);
  }
  *result = r;
}

// "Xa": the second calibration, with the defaults that Q4E, Q4M and JN3 sensors are given when
// they report none. Returns 1, or the error of a WPT-2, whose second calibration is essential.
int ReadSecondCalibration(SdiChannel& channel) {
  Reply reply;
  int r = Ask(channel, "?Xa!", &reply);
  r = RefuseOverlongCalibration(channel, "Xa", reply, r);
  bool answered = r >= 0;
  if (r < 0) {
    SdiLog(channel, "SDIGetSensorCalibration recieved error %i looking for Xa", r);
  } else if (SdiReplyHasError(reply.View())) {
    SdiLog(channel, "SDIGetSensorCalibration recieved \"ERROR\" response looking for Xa");
    answered = false;
    r = kSdiSensorError;
  }
  if (!answered) {
    if (channel.sensorType == kSdiWpt2) return r;
    reply = Reply();
  }
  const char* fallback =
      DefaultSecondCalibration(channel.sensorType, channel.sensorVersion, reply.View(), answered);
  std::string_view source = fallback != nullptr ? std::string_view(fallback) : reply.View();
  CopyText(channel.calibration2, SdiReplyValue(source));
  SdiLog(channel, "SDIGetSensorCalibration %s calibration Xa \"%s\"",
         fallback != nullptr ? "set" : "found", channel.calibration2);
  return 1;
}

// "Xg": the weather station's third calibration. Its absence is no failure.
void ReadThirdCalibration(SdiChannel& channel) {
  Reply reply;
  int r = Ask(channel, "?Xg!", &reply);
  r = RefuseOverlongCalibration(channel, "Xg", reply, r);
  channel.hasCalibration3 = false;
  if (r < 0) {
    SdiLog(channel, "SDIGetSensorCalibration recieved error %i looking for Xg", r);
  } else if (SdiReplyHasError(reply.View())) {
    SdiLog(channel, "SDIGetSensorCalibration recieved \"ERROR\" response looking for Xg");
  } else {
    channel.hasCalibration3 = true;
    CopyText(channel.calibration3, SdiReplyValue(reply.View()));
    SdiLog(channel, "SDIGetSensorCalibration found calibration Xg \"%s\"", channel.calibration3);
  }
}

}  // namespace

int SDIGetSensorVersion(SdiChannel& channel) {
  Reply reply;
  int r = Ask(channel, "?I!", &reply);
  if (r < 0) {
    SdiLog(channel, "SDIGetSensorVersion recieved error %i", r);
    return r;
  }
  SdiIdentification id;
  if (ParseSdiIdentification(reply.View(), &id) < 0) {
    SdiLog(channel, "SDIGetSensorVersion could not read the identification \"%s\"", reply.text);
    return kSdiNotUnderstood;
  }
  channel.address = id.address;
  CopyText(channel.identity, id.identity);
  channel.sensorVersion = id.version;
  SdiLog(channel, "SDIGetSensorVersion found sensor info: %s", channel.identity);
  return static_cast<int>(channel.sensorVersion);
}

int SDISetSensorAddress(SdiChannel& channel, char newAddress) {
  if (!IsSdiAddress(newAddress)) {
    SdiLog(channel, "SDISetSensorAddress refused address character %d", newAddress);
    return kSdiBadAddress;
  }
  char command[] = {'0', 'A', newAddress, '!', '\0'};
  Reply reply;
  int r = Ask(channel, command, &reply);
  if (r < 0) {
    SdiLog(channel, "SDISetSensorAddress recieved error %i", r);
    return r;
  }
  if (reply.text[0] == newAddress) {
    SdiLog(channel, "SDISetSensorAddress successfully set sensor address to '%c'", newAddress);
    return 1;
  }
  SdiLog(channel, "SDISetSensorAddress could not set sensor address to '%c'", newAddress);
  return kSdiNotUnderstood;
}

int SDIGetSensorType(SdiChannel& channel) {
  channel.sensorType = 0;
  Reply reply;
  int r = Ask(channel, "?X8!", &reply);
  if (r < 0) {
    SdiLog(channel, "SDIGetSensorType recieved error %i", r);
  } else {
    int type = ParseSdiSensorType(reply.View());
    if (type > 0) {
      channel.sensorType = static_cast<uint8_t>(type);
    } else {
      SdiLog(channel, "SDIGetSensorType could not read a type in \"%s\"", reply.text);
    }
  }
  // Some sensors do not know "X8"; their model tells.
  if (channel.sensorType == 0) {
    if (channel.identity[0] == '\0') SDIGetSensorVersion(channel);
    channel.sensorType = SdiTypeFromIdentity(channel.identity);
  }
  if (channel.sensorType == 0) {
    SdiLog(channel, "SDIGetSensorType couldn't detirmine sensor type");
    return kSdiTypeUnknown;
  }
  SdiLog(channel, "SDIGetSensorType found sensor type as \"%u\"", channel.sensorType);
  return 1;
}

int SDIGetSensorSN(SdiChannel& channel) {
  Reply reply;
  int r = Ask(channel, "?X#!", &reply);
  if (r >= 0 && SdiReplyHasError(reply.View())) r = kSdiSensorError;
  if (r < 0) {
    SdiLog(channel, "SDIGetSensorSN recieved error %i looking for X#", r);
    return r;
  }
  std::string_view value = SdiReplyValue(reply.View());
  if (value.empty()) return 0;  // the sensor has no serial number
  CopyText(channel.serialNumber, value);
  SdiLog(channel, "SDIGetSensorSN found SN \"%s\"", channel.serialNumber);
  return 1;
}

int SDISetSensorSN(SdiChannel& channel) {
  if (channel.serialNumber[0] == '\0') {
    SdiLog(channel, "SDISetSensorSN didn't find a valid serial number");
    return 0;
  }
  char command[kSerialCommandMax + 1];
  std::snprintf(command, sizeof command, "?X#%s!", channel.serialNumber);
  int failedExchange = 0;
  int result = WriteSetting(channel, command, &failedExchange);
  if (result == 1) {
    SdiLog(channel, "SDISetSensorSN successfully set sensor serial number to \"%s\"",
           channel.serialNumber);
  } else if (failedExchange < 0) {
    SdiLog(channel, "SDISetSensorSN recieved error %i setting serial number.", failedExchange);
  }
  return result;
}

int SDIGetSensorCalibration(SdiChannel& channel) {
  if (channel.sensorType == kSdiPg1) {
    SdiLog(channel, "SDIGetSensorCalibration no calibration for version PG-1");
    return 0;
  }
  Reply reply;
  int r = kSdiNoAnswer;
  for (int i = 0; i < kAttentionTries && r < 0; ++i) r = Ask(channel, "?!", &reply);
  if (r < 0) {
    SdiLog(channel, "SDIGetSensorCalibration \"attention sequence\" recieved error %i", r);
  }

  r = Ask(channel, "?X4!", &reply);
  r = RefuseOverlongCalibration(channel, "X4", reply, r);
  if (r >= 0 && SdiReplyHasError(reply.View())) r = kSdiSensorError;
  if (r < 0) {
    SdiLog(channel, "SDIGetSensorCalibration recieved error %i looking for X4", r);
    return r;
  }
  if ((channel.sensorType == kSdiQ4e || channel.sensorType == kSdiQ4m) &&
      RepairMinusOne(reply.text, reply.len)) {
    SdiLog(channel, "SDIGetSensorCalibration updated X4 to remove '-1'");
  }
  std::string_view value = SdiReplyValue(reply.View());
  if (value.empty()) {
    // Going on would let the restore write nothing, and the new firmware's default would stay.
    SdiLog(channel, "SDIGetSensorCalibration found no calibration in X4 reply \"%s\"", reply.text);
    return kSdiEmptyReply;
  }
  CopyText(channel.calibration, value);
  SdiLog(channel, "SDIGetSensorCalibration found calibration X4 \"%s\"", channel.calibration);

  if (IsOneOf(channel.sensorType, kReadsSecondCalibration)) {
    r = ReadSecondCalibration(channel);
    if (r < 0) return r;
  }
  if (channel.sensorType == kSdiSkyla41) ReadThirdCalibration(channel);
  return 1;
}

int SDISetSensorCalibration(SdiChannel& channel, const char* calibration) {
  if (channel.sensorType == kSdiPg1) {
    SdiLog(channel, "SDISetSensorCalibration skipped PG-1");
    return 0;
  }
  const char* main = calibration != nullptr ? calibration : channel.calibration;
  if (main[0] == '\0') {
    SdiLog(channel, "SDISetSensorCalibration doesn't have a valid X5 calibration string");
    return 0;
  }
  int result = 0;
  WriteCalibration(channel, "X5", main, &result);
  if (IsOneOf(channel.sensorType, kWritesSecondCalibration)) {
    // An empty "Xb" would only ask the sensor for its value and never be confirmed.
    if (channel.calibration2[0] != '\0') {
      WriteCalibration(channel, "Xb", channel.calibration2, &result);
    } else {
      SdiLog(channel, "SDISetSensorCalibration has no Xb calibration string to write");
    }
  }
  if (channel.sensorType == kSdiSkyla41 && channel.hasCalibration3) {
    WriteCalibration(channel, "Xg", channel.calibration3, &result);
  }
  if (result != 1) SdiLog(channel, "SDISetSensorCalibration did not set sensor calibration");
  return result;
}

int ConvertOldCalibration(SdiChannel& channel) {
  if (channel.sensorVersion >= kFirstNewCalibrationVersion) return 0;
  std::string converted;
  if (ConvertOldCalibrationText(channel.calibration, &converted) != 1) {
    SdiLog(channel, "ConvertOldCalibration left calibration \"%s\" as read", channel.calibration);
    return 0;
  }
  CopyText(channel.calibration, converted);
  return 1;
}

int SDIReadAll(SdiChannel& channel) {
  channel.identity[0] = '\0';
  channel.calibration[0] = '\0';
  channel.calibration2[0] = '\0';
  channel.calibration3[0] = '\0';
  channel.hasCalibration3 = false;
  channel.serialNumber[0] = '\0';
  channel.sensorVersion = 0;
  channel.address = '0';
  channel.sensorType = 0;

  int r = SDIGetSensorVersion(channel);
  if (r < 0) return r;
  // Neither decides the save: a sensor may not know its type or have no serial number.
  SDIGetSensorType(channel);
  SDIGetSensorSN(channel);
  r = SDIGetSensorCalibration(channel);
  if (r < 0) return r;
  if ((channel.sensorType == kSdiZ3 || channel.sensorType == kSdiCtd) &&
      channel.sensorVersion < kFirstNewCalibrationVersion) {
    ConvertOldCalibration(channel);
  }
  return 1;
}

int SDIWriteAll(SdiChannel& channel) {
  int result = 1;
  SDISetSensorSN(channel);
  // New firmware starts at address '0'.
  int r = SDISetSensorAddress(channel, channel.address);
  if (r < 0) result = r;
  r = SDISetSensorCalibration(channel, nullptr);
  if (r < 0) result = r;
  return result;
}

}  // namespace tarn
