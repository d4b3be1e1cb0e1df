/*
 * Cuts incoming bytes into CR-ended lines, records each one and answers it. The answer is either
 * the next injected bytes or whatever OnLine produces; OnLine dispatches get, set, login and
 * logout to the virtual hooks and passes anything else to OnOtherCommand. Every answer goes
 * through Reply, where the silence and drop switches apply.
 */
#include "sim/logger/command_line_device.h"

namespace tarn::sim {

void CommandLineDevice::OnReceive(std::string_view bytes, Line& line) {
  // The echo comes before OnRawBytes, so bytes taken by a pass-through mode are reflected as well.
  if (echo_) line.Send(bytes);
  if (OnRawBytes(bytes, line)) return;
  for (char c : bytes) {
    // LF is ignored anywhere in a line; characters past 4096 are dropped, but CR still ends the
    // line.
    if (c == '\n') continue;
    if (c != '\r') {
      if (pending_.size() < 4096) pending_ += c;
      continue;
    }
    std::string text;
    text.swap(pending_);
    lines_.push_back(text);
    // An injected answer replaces OnLine entirely, so that line changes no setting and no session.
    if (!injected_.empty()) {
      std::string bytesOut = std::move(injected_.front());
      injected_.erase(injected_.begin());
      Reply(line, bytesOut);
      continue;
    }
    OnLine(text, line);
  }
}

void CommandLineDevice::OnLine(const std::string& text, Line& line) {
  if (text.empty()) return;  // a bare CR: nothing to do
  if (text.rfind("get -", 0) == 0) {
    std::string value;
    if (OnGet(text.substr(5), &value)) {
      Answer(line, value);
    } else {
      Refuse(line);
    }
    return;
  }
  if (text.rfind("set -", 0) == 0) {
    std::string rest = text.substr(5);
    size_t blank = rest.find(' ');
    std::string key = rest.substr(0, blank);
    std::string value = blank == std::string::npos ? "" : rest.substr(blank + 1);
    if (OnSet(key, value)) {
      Acknowledge(line);
    } else {
      Answer(line, "ERROR");
    }
    return;
  }
  if (text == "login" || text.rfind("login ", 0) == 0) {
    // "login" alone gives an empty argument.
    std::string argument = text.size() > 6 ? text.substr(6) : "";
    if (OnLogin(argument)) {
      loggedIn_ = true;
      Answer(line, "OK");
    } else {
      Answer(line, "ERROR");
    }
    return;
  }
  if (text == "logout") {
    loggedIn_ = false;
    OnLogout();
    Answer(line, "OK");
    return;
  }
  OnOtherCommand(text, line);
}

void CommandLineDevice::OnOtherCommand(const std::string& text, Line& line) {
  (void)text;
  Refuse(line);
}

void CommandLineDevice::Answer(Line& line, std::string_view text) {
  std::string bytes = "\r";
  bytes += text;
  bytes += '\r';
  bytes += prompt_;
  Reply(line, bytes);
}

void CommandLineDevice::Reply(Line& line, std::string_view bytes) {
  if (silent_) return;
  if (dropAnswers_ > 0) {
    --dropAnswers_;
    return;
  }
  line.Send(bytes, answerDelayMs_);
}

}  // namespace tarn::sim
