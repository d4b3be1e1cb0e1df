/*
 * Simulates loggers on top of CommandLineDevice, together with a radio link that reaches several
 * of them. SimLogger keeps its settings in values, adds computed keys (version, clock, radio) on
 * get and checked keys on set, and uses a reduced command set when Old() holds. Every received
 * chunk first passes OnRawBytes, which takes the line time and, while "term" is active, feeds the
 * embedded radio module instead. SimRadioLink runs bytes through its own radio module; in data
 * mode a run of bare CRs wakes the loggers, and lines then go to the logger chosen by login until
 * logout.
 */
#include "sim/logger/sim_logger.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarn::sim {

namespace {

// Seconds from the Unix epoch to the start of 2000; adding it turns the logger's
// seconds-since-2000 clock into time_t for gmtime_r and back.
constexpr int64_t kEpoch2000 = 946684800;

const char* AnswerWord(LoggerModel model) {
  switch (model) {
    case LoggerModel::kVk20:
      return "VK20";
    case LoggerModel::kMq7:
      return "MQ7";
    case LoggerModel::kZrl2:
      return "ZRL";
    case LoggerModel::kVk2b:
      return "VK2B";
    case LoggerModel::kFernpost:
      return "TS";
    // Any model not listed answers "VK2".
    default:
      return "VK2";
  }
}

// Only a complete base-10 number within [min, max] is accepted; trailing text fails.
bool ParseInt(const std::string& text, long min, long max, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

}  // namespace

SimLogger::SimLogger(LoggerModel model, int32_t version, std::string name)
    : model_(model), version_(version) {
  values = {
      {"i", std::move(name)},
      {"sn", "SN40021"},
      {"devid", "DEV01"},
      {"report", "1"},
      {"depth", "10 20 30 40 50"},
      {"site", "Lake Tarn"},
      {"lat", "+54.12345"},
      {"long", "-2.54321"},
      {"tz", "4"},
      {"w", "60"},
      {"padc", "1000"},
      {"ports", "1 2 3 4 5"},
      {"adc30", "10 20 10 20 10 20 10 20 10 20 150"},
      {"adc15", "11 21 11 21 11 21 11 21 11 21 160"},
      {"data", "7"},
      {"build", "B1234"},
      {"trait", "246"},  // inverted: radio and cellular modem fitted
      {"apn", "internet"},
      {"user", "tarn"},
      {"passwd", "secret"},
      {"authkey", "0123456789ABCDEF0123456789ABCDEF"},
      {"host", "data.example.net"},
      {"ipport", "4001"},
      {"r", "2"},
  };
}

bool SimLogger::OnRawBytes(std::string_view bytes, Line& line) {
  // The time is taken before the term check, so it is updated in every mode; the first chunk fixes
  // clockBaseMs_.
  nowMs_ = line.NowMs();
  if (clockBaseMs_ == 0) clockBaseMs_ = nowMs_;
  if (!term_) return false;
  // Leaving term needs the exact chunk "term\r" while the radio is in data mode. Anything else
  // goes to the radio, which discards data-mode bytes.
  if (bytes == "term\r" && !radio_.InCommandMode()) {
    term_ = false;
    Reply(line, "\r>");
    return true;
  }
  radio_.Receive(bytes, line, [](std::string_view) {});
  return true;
}

std::string SimLogger::DateTimeText() const {
  std::time_t t = static_cast<std::time_t>(Clock() + kEpoch2000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  // Example: a clock of 0 prints "Date\Time: 2000-01-01 00:00:00".
  std::snprintf(text, sizeof text, "Date\\Time: %04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string SimLogger::ShowText() const {
  char text[160];
  // Example: version 214 shows "Version: 2.14".
  std::snprintf(text, sizeof text, "ID: %s\rVersion: %d.%02d\rRadio: %s\rWake: %s\rResets: 3",
                values["i"].c_str(), version_ / 100, version_ % 100, values["r"].c_str(),
                values["w"].c_str());
  return text;
}

void SimLogger::OnLine(const std::string& text, Line& line) {
  if (text == "yes") {
    // The failure counts no erasure; old firmware answers success without a prompt.
    if (dataFlashBroken_) return Answer(line, "DataFlash FAIL");
    ++erasures_;
    if (Old()) return Reply(line, "\rErase OK!");
    return Answer(line, "OK");
  }
  if (Old()) {
    if (text == "show") return Answer(line, ShowText());
    if (text == "time") return Answer(line, DateTimeText());
    if (text == "hertz") return Answer(line, values["padc"]);
    if (text == "term") {
      term_ = true;
      return;
    }
    // Old firmware knows a few settings and nothing else of the get/set family.
    if (text.rfind("set -", 0) == 0) return CommandLineDevice::OnLine(text, line);
    // On old firmware get, login, logout and unknown lines all answer "?" rather than
    // "Unsupported".
    return Answer(line, "?");
  }
  CommandLineDevice::OnLine(text, line);
}

void SimLogger::OnOtherCommand(const std::string& text, Line& line) {
  (void)text;
  Old() ? Answer(line, "?") : Refuse(line);
}

void SimLogger::Acknowledge(Line& line) {
  if (Old()) {
    Reply(line, "\r>");
  } else {
    Answer(line, "OK");
  }
  // baud_ changes only after the acknowledgement has been handed to the line.
  if (pendingBaud_ != 0) {
    baud_ = pendingBaud_;
    pendingBaud_ = 0;
  }
}

bool SimLogger::OnGet(const std::string& key, std::string* value) {
  // A disabled key is refused for both get and set, computed keys included.
  if (disabled_.count(key)) return false;
  char text[64];
  if (key == "ver") {
    std::snprintf(text, sizeof text, "%s %d.%02d", AnswerWord(model_), version_ / 100,
                  version_ % 100);
    *value = text;
    return true;
  }
  if (key == "sec") {
    *value = std::to_string(Clock());
    return true;
  }
  if (key == "t") {
    *value = DateTimeText();
    return true;
  }
  if (key == "rch" || key == "rsch" || key == "rver") {
    if (!radioFitted_) {
      *value = "No Radio";
    } else if (key == "rver") {
      *value = radio_.version;
    } else {
      std::snprintf(text, sizeof text, "%X",
                    static_cast<unsigned>(key == "rch" ? radio_.channel : radio_.subChannel));
      *value = text;
    }
    return true;
  }
  // While serialLate_ counts down, each get of "sn" answers empty text.
  if (key == "sn" && serialLate_ > 0) {
    --serialLate_;
    *value = "";
    return true;
  }
  auto it = values.find(key);
  if (it == values.end()) return false;
  *value = it->second;
  return true;
}

bool SimLogger::OnSet(const std::string& key, const std::string& value) {
  if (disabled_.count(key)) return false;
  long v = 0;
  if (key == "baud") {
    // The value is an index 0 to 6 into this table: "set -baud 4" selects 115200, applied in
    // Acknowledge.
    static constexpr int32_t kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};
    if (!ParseInt(value, 0, 6, &v)) return false;
    pendingBaud_ = kRates[v];
    return true;
  }
  if (key == "i") {
    if (value.empty() || value.size() > 8) return false;
    values["i"] = value;
    return true;
  }
  if (key == "sec") {
    if (!ParseInt(value, 0, 0x7FFFFFFF, &v)) return false;
    SetClock(v);
    return true;
  }
  // Only the three given fields replace those of the current clock; timegm normalises out-of-range
  // fields instead of refusing them.
  if (key == "t" || key == "d") {
    int a = 0, b = 0, c = 0;
    const char* format = key == "t" ? "%d:%d:%d" : "%d-%d-%d";
    if (std::sscanf(value.c_str(), format, &a, &b, &c) != 3) return false;
    std::time_t t = static_cast<std::time_t>(Clock() + kEpoch2000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    if (key == "t") {
      tm.tm_hour = a, tm.tm_min = b, tm.tm_sec = c;
    } else {
      tm.tm_year = a - 1900, tm.tm_mon = b - 1, tm.tm_mday = c;
    }
    SetClock(static_cast<int64_t>(timegm(&tm)) - kEpoch2000);
    return true;
  }
  if (key == "rch" || key == "rsch") {
    if (!radioFitted_) return false;
    char* end = nullptr;
    // The value is read as hex, the same form get answers with.
    long hex = std::strtol(value.c_str(), &end, 16);
    if (value.empty() || *end != '\0') return false;
    (key == "rch" ? radio_.channel : radio_.subChannel) = static_cast<int32_t>(hex);
    return true;
  }
  // trait must be 0 to 255; it is then stored like any existing key.
  if (key == "trait" && !ParseInt(value, 0, 255, &v)) return false;
  // "p" stores into padc without any check.
  if (key == "p") {
    values["padc"] = value;
    return true;
  }
  // Only keys already in values can be set; any other key answers "ERROR".
  auto it = values.find(key);
  if (it == values.end()) return false;
  it->second = value;
  return true;
}

void SimRadioLink::OnReceive(std::string_view bytes, Line& line) {
  if (echo_) line.Send(bytes);
  module_.Receive(bytes, line, [&](std::string_view data) { Air(data, line); });
}

void SimRadioLink::Air(std::string_view bytes, Line& line) {
  for (char c : bytes) {
    if (c != '\r') {
      if (pending_.size() < 256) pending_ += c;
      continue;
    }
    std::string text;
    text.swap(pending_);
    AirLine(text, line);
  }
}

void SimRadioLink::AirLine(const std::string& text, Line& line) {
  // While a logger is logged in, every line goes to it with its CR, including the logout that ends
  // the session unless ignoreLogout_ is set.
  if (active_) {
    SimLogger* logger = active_;
    if (text == "logout" && !ignoreLogout_) {
      active_ = nullptr;
      awakeUntil_ = 0;  // the logger goes back to sleep
    }
    logger->OnReceive(text + "\r", line);
    return;
  }
  if (text.empty()) {
    // Each bare CR lengthens the run. Once the run reaches kWakeCarriageReturns, a sleeping link
    // counts a wake, and an awake one only has its awake time renewed.
    if (++crRun_ >= kWakeCarriageReturns && line.NowMs() >= awakeUntil_) {
      ++wakes_;
      awakeUntil_ = line.NowMs() + kAwakeMs;
    } else if (crRun_ >= kWakeCarriageReturns) {
      awakeUntil_ = line.NowMs() + kAwakeMs;
    }
    return;
  }
  // Any non-empty line breaks the CR run, so a wake needs consecutive bare CRs.
  crRun_ = 0;
  if (line.NowMs() >= awakeUntil_ || loggers_.empty()) return;  // asleep: nothing hears us
  if (text == "query") {
    // query names the first logger only.
    line.Send(loggers_.front()->Name() + "\r");
    return;
  }
  if (text == "login" || text.rfind("login ", 0) == 0) {
    // "login" alone picks the first logger; an unknown name gets no answer, and other lines are
    // ignored.
    SimLogger* logger = text == "login" ? loggers_.front() : Find(text.substr(6));
    if (!logger) return;
    active_ = logger;
    line.Send("\rOK\r>");
  }
}

SimLogger* SimRadioLink::Find(const std::string& name) const {
  for (SimLogger* logger : loggers_) {
    if (logger->Name() == name) return logger;
  }
  return nullptr;
}

}  // namespace tarn::sim
