/*
 * JsonUi turns each UpdateUi call of one update into a single-line JSON object on stdout, with
 * event and port first. Every line goes through OutputLines, which writes and flushes it under one
 * mutex, so updates running on several threads never interleave their objects. Progress is emitted
 * only when it changes, with seconds_left estimated or null. Questions report the answer taken.
 * Errors and notices are also logged as told to the user.
 */
#include "app/json_ui.h"

#include <cstdio>

#include "app/app_core.h"
#include "host_link/timing.h"

namespace tarn {
namespace {
// Below this the time left is a guess from too little.
constexpr int kProgressForEstimate = 6;
}  // namespace

void OutputLines::Out(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << line << '\n';
  out_.flush();
}

void OutputLines::Err(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  err_ << line << '\n';
  err_.flush();
}

std::string VersionText(uint32_t hundredths) {
  char text[16];
  // 214 gives "2.14", and 5 gives "0.05".
  std::snprintf(text, sizeof text, "%u.%02u", hundredths / 100, hundredths % 100);
  return text;
}

bool PortUi::Notice(int type, std::string* title, std::string* text) {
  if (!CalibrationNotice(type, manualsAddress_, title, text)) return false;
  LogToldUser(log_, *text);
  return true;
}

JsonUi::JsonUi(ErrorLog* log, OutputLines& lines, std::string port, bool answerYes,
               std::string manualsAddress)
    : PortUi(log, lines, std::move(port), answerYes, std::move(manualsAddress)),
      startMs_(MsTick()) {}

void JsonUi::Emit(const std::string& event, nlohmann::ordered_json fields) {
  nlohmann::ordered_json object;
  object["event"] = event;
  object["port"] = port_;
  for (auto& [key, value] : fields.items()) object[key] = std::move(value);
  // Invalid UTF-8 from an instrument's answer is replaced rather than thrown on.
  lines_.Out(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void JsonUi::SetStatus(const std::string& text) {
  Emit("status", {{"text", text}});
}

void JsonUi::SetProgress(int value) {
  // progress_ starts at -1, so the first call is always emitted, even for 0 percent.
  if (value == progress_) return;
  progress_ = value;
  nlohmann::ordered_json left = nullptr;
  // Below 6 percent seconds_left is null. Otherwise 30000 ms elapsed at 10 percent gives 30000 *
  // 90 / 10 / 1000 = 270.
  if (value >= kProgressForEstimate && value < 100) {
    const uint64_t elapsed = MsTick() - startMs_;
    left = static_cast<uint32_t>(elapsed * static_cast<uint64_t>(100 - value) /
                                 static_cast<uint64_t>(value) / 1000);
  }
  Emit("progress", {{"percent", value}, {"seconds_left", left}});
}

bool JsonUi::AskOkCancel(const std::string& title, const std::string& text) {
  Emit("question", {{"title", title}, {"text", text}, {"answer", answerYes_ ? "ok" : "cancel"}});
  return answerYes_;
}

int JsonUi::AskChoice(const std::string& title, const std::string& text,
                      const std::vector<std::string>& items) {
  // Never a guess, as on the terminal: --settings-file names the file.
  Emit("question", {{"title", title}, {"text", text}, {"choices", items}, {"answer", "cancel"}});
  return -1;
}

void JsonUi::ShowError(const std::string& title, const std::string& text) {
  Emit("error", {{"title", title}, {"text", text}});
  LogToldUser(log_, text);
}

void JsonUi::ShowCalibrationNotice(int type) {
  std::string title, text;
  if (Notice(type, &title, &text)) Emit("notice", {{"title", title}, {"text", text}});
}

}  // namespace tarn
