/*
 * Puts a radio module into the byte stream. In data mode bytes go unchanged to the caller's
 * passOn, and only a chunk that is exactly "+++" switches to command mode. In command mode
 * CR-ended lines are answered by CommandLine until "ATCN" returns to data mode.
 */
#include "sim/logger/radio_module.h"

#include <cstdio>
#include <cstdlib>

namespace tarn::sim {

namespace {

std::string Hex(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
  return text;
}

bool ParseHex(const std::string& text, int32_t* value) {
  if (text.empty() || text.size() > 6) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 16);
  if (*end != '\0') return false;
  *value = static_cast<int32_t>(v);
  return true;
}

}  // namespace

void RadioModule::Receive(std::string_view bytes, Line& line,
                          const std::function<void(std::string_view)>& passOn) {
  if (!commandMode_) {
    // The whole received chunk must equal "+++"; the same bytes inside a larger chunk are passed
    // on as data.
    if (bytes == "+++") {
      if (!refuseCommandMode_) {
        commandMode_ = true;
        pending_.clear();
        line.Send("OK\r");
      }
      return;
    }
    passOn(bytes);
    return;
  }
  for (char c : bytes) {
    if (c != '\r') {
      if (pending_.size() < 256) pending_ += c;
      continue;
    }
    std::string text;
    text.swap(pending_);
    CommandLine(text, line);
  }
}

void RadioModule::CommandLine(const std::string& text, Line& line) {
  if (text == "ATHP") return line.Send(Hex(channel) + "\r");
  if (text == "ATDT") return line.Send(Hex(subChannel) + "\r");
  if (text == "ATVR") return line.Send(version + "\r");
  if (text == "ATWR") {
    ++saves;
    return line.Send("OK\r");
  }
  if (text == "ATCN") {
    commandMode_ = false;
    return line.Send("OK\r");
  }
  int32_t value = 0;
  // The bare query forms were caught above. With one to six hex digits the line sets the value
  // instead: "ATHP1A" sets channel to 26.
  if (text.rfind("ATHP", 0) == 0 && ParseHex(text.substr(4), &value)) {
    channel = value;
    return line.Send("OK\r");
  }
  if (text.rfind("ATDT", 0) == 0 && ParseHex(text.substr(4), &value)) {
    subChannel = value;
    return line.Send("OK\r");
  }
  line.Send("ERROR\r");
}

}  // namespace tarn::sim
